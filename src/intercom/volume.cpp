#include "intercom/volume.h"

namespace orvane::intercom {

void applyPlaybackVolume(const std::string&, const std::string&) {}

int64_t persistPlaybackVolume(const std::string&, int64_t lastSaved) { return lastSaved; }

}  // namespace orvane::intercom
