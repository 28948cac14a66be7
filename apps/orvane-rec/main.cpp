// orvane-rec: records each requested camera channel in segments. For now the entry point
// settles its options only; the recorder itself comes later.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/options.h"
#include "rec/remux.h"

int main(int argc, char** argv) {
  // The remux sub-command comes before anything of the service: it keeps the default signal
  // handling, so that its caller can stop it like any other tool.
  if (argc >= 2 && std::strcmp(argv[1], "remux") == 0) {
    if (argc != 4) {
      std::fputs("usage: orvane-rec remux <src.ts> <dst.mp4>\n", stderr);
      std::fflush(stderr);
      _exit(2);
    }
    const int status = orvane::rec::runRemux(argv[2], argv[3]);
    std::fflush(stderr);
    // Streaming threads may still be winding down: end with the run's status regardless.
    _exit(status);
  }

  std::string configPath = "/etc/zelv-rec.env";
  orvane::OptionSet opts("orvane-rec");
  opts.addString("config", &configPath, "fichier de configuration KEY=VALUE");
  opts.parseOrExit(argc, argv);
  return 0;
}
