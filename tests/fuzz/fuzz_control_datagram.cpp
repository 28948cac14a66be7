// One control-socket datagram as the socket reader receives it (cut to its 512-byte buffer),
// decoded and handed to the arbiter. What is accepted names an organ and a known event, and
// the accepted fields survive being written back by the project's own JSON writer. The member
// walker underneath agrees with itself: a complete object cut before its last byte is Incomplete,
// and every string it hands over decodes to text that the writer carries through unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/jsonwalk.h"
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
  size_t pos = json::skipSpace(whole, 0);
  const size_t start = pos;
  const auto everyString = [](std::string_view, json::Kind kind, std::string_view raw) {
    if (kind == json::Kind::String) {
      const std::string text = json::decodeString(raw);
      if (json::decodeString(json::quote(text)) != text) __builtin_trap();
    }
    return true;
  };
  if (json::walkObject(whole, pos, everyString) == json::Scan::Ok) {
    size_t again = start;
    if (json::walkObject(whole.substr(0, pos - 1), again, everyString) != json::Scan::Incomplete) __builtin_trap();
  }
  const std::string_view received = whole.substr(0, intercom::datagramBytes);
  if (const auto ev = intercom::organEvent(received)) {
    if (ev->organ.empty()) __builtin_trap();
    const auto [kind, known] = pttevent::KindOf(ev->event);
    if (!known || kind != ev->kind) __builtin_trap();
  }
  return 0;
}
