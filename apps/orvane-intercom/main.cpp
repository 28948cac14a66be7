// orvane-intercom: USB duplex headset and push-to-talk talk-back. For now the entry point
// settles its options only; the intercom itself comes later.
#include <string>

#include "common/options.h"

int main(int argc, char** argv) {
  std::string configPath = "/etc/zelv-intercom.env";
  orvane::OptionSet opts("orvane-intercom");
  opts.addString("config", &configPath, "fichier de configuration KEY=VALUE");
  opts.parseOrExit(argc, argv);
  return 0;
}
