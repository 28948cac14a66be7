/*
 * Turns one control-socket datagram into its organ and event strings, and maps an event name to an
 * arbiter kind; decodeMessage feeds each JSON member to a callback that fills the matching field.
 */
#include "pttevent/message.h"

#include "common/jsonwalk.h"

namespace orvane::pttevent {

std::pair<pttstate::Kind, bool> KindOf(std::string_view event) {
  using pttstate::Kind;
  if (event == "toggle") return {Kind::Toggle, true};
  if (event == "holdStart") return {Kind::HoldStart, true};
  if (event == "holdEnd") return {Kind::HoldEnd, true};
  if (event == "open") return {Kind::Open, true};
  if (event == "close") return {Kind::Close, true};
  if (event == "kill") return {Kind::Kill, true};
  // The false flag is all that tells an unknown name from a real "toggle", so callers must check
  // it before using the kind.
  return {Kind::Toggle, false};
}

std::optional<Message> decodeMessage(std::string_view bytes) {
  Message msg;
  const auto member = [&msg](std::string_view name, json::Kind kind, std::string_view raw) {
    switch (json::matchField(name, {"organ", "event"})) {
      case 0: return json::assignString(msg.Organ, kind, raw);
      case 1: return json::assignString(msg.Event, kind, raw);
      // Returning true keeps the walk going past unknown members.
      default: return true;  // other members are ignored whatever they hold
    }
  };
  // Any scan result other than Ok drops the partly filled message.
  if (json::walkWholeObject(bytes, member) != json::Scan::Ok) return std::nullopt;
  return msg;
}

}  // namespace orvane::pttevent
