// One control-socket datagram as the socket reader receives it (cut to its 512-byte buffer),
// decoded and handed to the arbiter. What is accepted names an organ and a known event, and
// the accepted fields survive being written back by the project's own JSON writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "intercom/organs.h"
#include "pttevent/message.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  if (const auto m = pttevent::decodeMessage(whole)) {
    json::Writer w;
    w.beginObject();
    w.key("organ");
    w.string(m->Organ);
    w.key("event");
    w.string(m->Event);
    w.endObject();
    const auto again = pttevent::decodeMessage(w.text());
    if (!again || again->Organ != m->Organ || again->Event != m->Event) __builtin_trap();
  }
  const std::string_view received = whole.substr(0, intercom::datagramBytes);
  if (const auto ev = intercom::organEvent(received)) {
    if (ev->organ.empty()) __builtin_trap();
    const auto [kind, known] = pttevent::KindOf(ev->event);
    if (!known || kind != ev->kind) __builtin_trap();
  }
  return 0;
}
