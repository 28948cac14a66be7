#pragma once
// Sound-card resolution: maps the `audio` setting to an ALSA capture device through the
// /dev/snd/by-id and /dev/snd/by-path links. No state, no logging; one directory listing and
// the link resolution of its candidates per call. Any thread (the transmitter's supervisor and
// watchdog, the intercom's main thread). Not on the media path. Shared with the intercom.
#include <string>

#include "transmit/patterns.h"  // compilePatterns(), reControlC()

namespace orvane::transmit {

// `root` prefixes the fixed device paths ("" in production; a test directory in unit tests).

// "hw:N,0" of the first /dev/snd/by-path link (byte order) whose name begins with `prefix`
// (case-sensitive), contains neither "usbv2-" nor "usbv3-", and leads to controlC<N>; else "".
std::string AlsaFromByPath(const std::string& prefix, const std::string& root = "");
// "hw:N,0" of the first /dev/snd/by-id link (byte order) whose name contains `needle` without
// regard to case and leads to controlC<N>; else "".
std::string AlsaFromByID(const std::string& needle, const std::string& root = "");
// The capture device that the `audio` setting asks for: "" or "none" -> "" (no sound),
// "id:X" and "path:X" -> the lookups above, "auto" -> the sound interface on the USB port of the
// camera at `videoByPath`, anything else -> the setting itself as a device name.
std::string resolveAudio(const std::string& videoByPath, const std::string& spec, const std::string& root = "");

}  // namespace orvane::transmit
