#pragma once
// The transmitter's pipeline description for one start attempt, and its helpers. Pure text
// building; the only outside question is which element factories are registered, asked
// through `Registry` so that tests can answer it. Supervisor thread, once per attempt.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "eptz/crop.h"
#include "transmit/config.h"

namespace orvane::transmit {

// Answers whether an element factory of that name is registered.
using Registry = std::function<bool(std::string_view)>;
// The GStreamer registry (gst_element_factory_find); GStreamer must be initialised.
Registry gstRegistry();

// First name of the list with a registered factory, or empty.
std::string pickElement(const Registry& reg, const std::vector<std::string>& names);

// Crop window at start for the configured pan, tilt and zoom (zoom <= 0 counts as 100).
eptz::Margins initialCrop(const Config& c, int64_t capW, int64_t capH);

// The complete description, or empty exactly when no hardware H.264 encoder is registered.
// `audioDev` empty = video only.
std::string buildPipelineDesc(const Config& c, const std::string& fmtIn, const std::string& audioDev,
                              const Registry& reg);

// GStreamer's raw format name for a capture fourcc as the camera tool lists it.
std::string rawFormatName(const std::string& fourcc);

}  // namespace orvane::transmit
