#pragma once
// The listening-volume keeper's entry points. The keeper itself (mixer commands, kept level,
// storing) is not built yet: both calls do nothing, so that the reconcile pass and the
// listening units already call them where they belong. Any thread.
#include <cstdint>
#include <string>

namespace orvane::intercom {

// Sets the headset's listening volume to the kept level; `motif` names the occasion.
void applyPlaybackVolume(const std::string& alsaDev, const std::string& motif);
// Stores the volume set by hand when it changed; returns the new last stored value.
int64_t persistPlaybackVolume(const std::string& alsaDev, int64_t lastSaved);

}  // namespace orvane::intercom
