// orvane-rec: records each requested camera channel in segments; `orvane-rec remux SRC DST`
// rewraps one segment as MP4.
#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/exit.h"
#include "common/options.h"
#include "common/allocator.h"
#include "common/signals.h"
#include "rec/config.h"
#include "rec/remux.h"
#include "rec/supervisor.h"

int main(int argc, char** argv) {
  // The sub-command is a one-shot tool: it keeps the default signal handling, so that its caller
  // can stop it with SIGTERM like any other program. Nothing has started a thread yet.
  if (argc >= 2 && std::string(argv[1]) == "remux") {
    if (argc != 4) {
      static const char usage[] = "usage: orvane-rec remux <src.ts> <dst.mp4>\n";
      [[maybe_unused]] ssize_t n = ::write(2, usage, sizeof usage - 1);
      _exit(2);
    }
    orvane::exitProcess(orvane::rec::runRemux(argv[2], argv[3]));
  }

  // The service: before any thread exists, so that only the supervisor's signalfd sees them.
  orvane::prepareSignals();
  orvane::limitMallocArenas();
  std::string configPath = orvane::rec::DefaultConfigPath;
  orvane::OptionSet opts("orvane-rec");
  opts.addString("config", &configPath, "fichier de configuration KEY=VALUE");
  opts.parseOrExit(argc, argv);  // arguments after the options are ignored
  gst_init(nullptr, nullptr);
  const int status = orvane::rec::runService(configPath);
  // Bus and main-loop threads may still run: end with the designed status regardless.
  orvane::exitProcess(status);
}
