#pragma once
// The transmitter's sound setting: maps `audio` to an ALSA capture device, through the shared
// sound-card resolution (common/soundcard.h). No state, no logging. Any thread (the supervisor
// and the watchdog). Not on the media path.
#include <string>

#include "common/soundcard.h"
#include "transmit/patterns.h"  // compilePatterns(), reUsbPort()

namespace orvane::transmit {

using orvane::AlsaFromByID;
using orvane::AlsaFromByPath;

// The capture device that the `audio` setting asks for: "" or "none" -> "" (no sound),
// "id:X" and "path:X" -> the lookups above, "auto" -> the sound interface on the USB port of the
// camera at `videoByPath`, anything else -> the setting itself as a device name.
std::string resolveAudio(const std::string& videoByPath, const std::string& spec, const std::string& root = "");

}  // namespace orvane::transmit
