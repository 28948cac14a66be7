#pragma once
// The control-socket message and its event names. Pure; any thread (the socket reader calls
// it once per datagram). Not on the media path.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pttstate/arbiter.h"

namespace orvane::pttevent {

struct Message {
  std::string Organ;  // JSON member "organ"
  std::string Event;  // JSON member "event"
};

// The kind named by `event`, compared byte for byte: "toggle", "holdStart", "holdEnd", "open",
// "close", "kill". Unknown names give {Toggle, false}.
std::pair<pttstate::Kind, bool> KindOf(std::string_view event);

// Strict decoding of one datagram, exactly the bytes received: one JSON object (white space
// around it allowed, nothing else, not even a NUL byte). Member names equal to "organ" or
// "event" without regard to case are taken for them; members count in turn, so the last one
// wins; null leaves the field as it was (empty unless given before); other members are ignored
// whatever their valid value. A value of another type for either field, or any syntax error,
// gives nothing.
std::optional<Message> decodeMessage(std::string_view bytes);

}  // namespace orvane::pttevent
