// The intercom's KEY=VALUE configuration, read twice a second: the record that comes out holds
// only values the units can use, and the same text always gives the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "intercom/config.h"

using namespace orvane::intercom;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Config c = parseConfig(text);
  if (c.Port < 1 || c.Port > 65535) __builtin_trap();
  if (c.Latency < 0 || c.LockTimeout < 0) __builtin_trap();
  if (lockTimeoutDuration(c.LockTimeout).count() < 0) __builtin_trap();
  for (const auto* list : {&c.Listen, &c.Talk}) {
    for (const std::string& name : *list) {
      if (name.empty() || name.find(',') != std::string::npos) __builtin_trap();
    }
  }
  for (const usbButton& b : c.Buttons) {
    if (b.Substr.empty() || b.Substr.find(',') != std::string::npos) __builtin_trap();
    if (b.Mode != "hold" && b.Mode != "toggle") __builtin_trap();
  }
  if (!(parseConfig(text) == c)) __builtin_trap();
  return 0;
}
