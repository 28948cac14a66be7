// Settling the transmitter's configuration at start.
#include "transmit/startup.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/exit.h"
#include "common/options.h"

namespace orvane::transmit {

namespace {

// These messages go straight to standard error, before any log line exists; the process
// then ends at once whatever other code is linked in.
[[noreturn]] void refuse(const std::string& message) {
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  exitProcess(2);
}

}  // namespace

Config settleConfig(int argc, char** argv) {
  Config cfg = Defaults();
  std::string configPath;
  OptionSet opts("orvane-transmit");
  registerOptions(opts, cfg, configPath);
  // Arguments left after the options are of no use to this program.
  (void)opts.parseOrExit(argc, argv);

  // The file comes after the options so that its keys win over the same options.
  if (!configPath.empty()) {
    if (auto err = cfg.LoadEnvFile(configPath)) refuse("config " + configPath + " : " + *err);
  }
  if (cfg.Device.empty() || cfg.StreamID.empty()) refuse("--device et --streamid sont requis (ou --config)");
  if (auto err = checkPipelineValues(cfg)) refuse(*err);
  if (cfg.Chan.empty() && !configPath.empty()) cfg.Chan = chanFromConfigPath(configPath);
  return cfg;
}

}  // namespace orvane::transmit
