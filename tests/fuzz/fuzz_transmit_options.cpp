// The transmitter's command line: the input is split at NUL bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/options.h"
#include "transmit/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  // The last argument is pushed even when empty, so k NUL bytes always give k+1 arguments; for
  // example "a\0\0b" gives "a", "", "b", and empty input gives one empty argument.
  args.push_back(cur);
  orvane::transmit::Config cfg = orvane::transmit::Defaults();
  std::string configPath;
  orvane::OptionSet opts("orvane-transmit");
  orvane::transmit::registerOptions(opts, cfg, configPath);
  const auto r = opts.parse(args);
  // An error outcome must carry a message, and the remaining arguments can never outnumber those
  // given.
  if (r.outcome == orvane::OptionSet::Outcome::Error && r.message.empty()) __builtin_trap();
  if (r.rest.size() > args.size()) __builtin_trap();
  return 0;
}
