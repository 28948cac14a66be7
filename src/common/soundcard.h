#pragma once
// Sound-card resolution shared by the transmitter and the intercom: maps a piece of a card's
// /dev/snd/by-id name, or the beginning of its /dev/snd/by-path name, to the ALSA device of the
// card that the link leads to. No state, no logging; one directory listing and the link
// resolution of its candidates per call. Any thread (the transmitter's supervisor and watchdog,
// the intercom's main thread). Not on the media path.
#include <string>
#include <string_view>
#include <vector>

#include "common/pattern.h"

namespace orvane {

// "^controlC(\d+)": an ALSA control node's file name; group 1 is the card number. Compiled on
// first use (thread-safe), only read afterwards.
const Pattern& reControlC();

// The card number when `name` is exactly "controlC" followed by ASCII digits; else "".
std::string exactControlCard(std::string_view name);

// Every entry of `dir` (dot-names included) as a full path, in ascending byte order; an
// unreadable directory gives nothing.
std::vector<std::string> sortedDirEntries(const std::string& dir);

// The last element of a path ("a/b/" gives "b", "/" gives "/").
std::string_view lastPathElement(std::string_view path);

// `root` prefixes the fixed device paths ("" in production; a test directory in unit tests).

// "hw:N,0" of the first /dev/snd/by-path link (byte order) whose name begins with `prefix`
// (case-sensitive), contains neither "usbv2-" nor "usbv3-", and leads to controlC<N>; else "".
std::string AlsaFromByPath(const std::string& prefix, const std::string& root = "");
// "hw:N,0" of the first /dev/snd/by-id link (byte order) whose name contains `needle` without
// regard to case and leads to controlC<N>; else "".
std::string AlsaFromByID(const std::string& needle, const std::string& root = "");

}  // namespace orvane
