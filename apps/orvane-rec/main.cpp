// orvane-rec: records each requested camera channel in segments. For now the entry point
// settles its options only; the recorder itself comes later.
#include <string>

#include "common/options.h"

int main(int argc, char** argv) {
  std::string configPath = "/etc/zelv-rec.env";
  orvane::OptionSet opts("orvane-rec");
  opts.addString("config", &configPath, "fichier de configuration KEY=VALUE");
  opts.parseOrExit(argc, argv);
  return 0;
}
