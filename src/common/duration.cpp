/*
 * Splits a signed count of seconds into hours, minutes and seconds, and formats them with
 * strprintf, leaving out leading zero units.
 */
#include "common/duration.h"

#include "common/format.h"

namespace orvane {

std::string durationText(int64_t wholeSeconds) {
  // The magnitude as unsigned, so that INT64_MIN has one too.
  const uint64_t total = wholeSeconds < 0 ? uint64_t{0} - static_cast<uint64_t>(wholeSeconds)
                                          : static_cast<uint64_t>(wholeSeconds);
  const char* sign = wholeSeconds < 0 ? "-" : "";
  // For 3725: hours 1; minutes 3725 % 3600 = 125, / 60 = 2; seconds 5; the result is "1h2m5s". For
  // -65 the result is "-1m5s".
  const auto hours = static_cast<unsigned long long>(total / 3600);
  const auto minutes = static_cast<unsigned long long>(total % 3600 / 60);
  const auto seconds = static_cast<unsigned long long>(total % 60);
  if (hours > 0) return strprintf("%s%lluh%llum%llus", sign, hours, minutes, seconds);
  if (minutes > 0) return strprintf("%s%llum%llus", sign, minutes, seconds);
  return strprintf("%s%llus", sign, seconds);
}

}  // namespace orvane
