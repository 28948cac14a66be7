#pragma once
#include <string>

namespace orvane::rec {
// Rewraps one MPEG-TS segment into an MP4 with its index in front; the sub-command's exit status (0 or 1).
int runRemux(const std::string& src, const std::string& dst);
// Whether the bytes "Opus" occur in one read of up to 256 KiB from the start of the file.
bool tsHasOpus(const std::string& path);
}  // namespace orvane::rec
