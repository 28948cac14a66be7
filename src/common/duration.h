#pragma once
// Duration text: hours, minutes and seconds, each with its unit letter, no leading zeros;
// hours only from one hour on, minutes from one minute on, seconds always:
// 45s, 2m5s, 1m0s, 1h0m7s, 0s. Pure.
#include <cstdint>
#include <string>

namespace orvane {

std::string durationText(int64_t wholeSeconds);

}  // namespace orvane
