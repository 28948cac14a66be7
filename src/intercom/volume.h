#pragma once
// The listening-volume keeper: sets the headset's playback level through `amixer` (first 5
// points away, then after 300 ms the kept level with the control unmuted), keeps a level of
// 85 % or more set by hand in /var/lib/zelv-orvane/intercom-volume, and publishes what it did
// in /dev/shm/zelv-orvane/intercom.json.
//
// Pure part: the kept level's target, the detour, the reading of amixer's output, the state
// file's text and the log line. Applications run on the main thread, on timer threads and on
// threads started by the listening units; the volume lock makes each application and each
// storing pass whole, so the main thread may wait for one running application (300 ms and two
// `amixer` runs, each bounded by a time limit). Never on the media path.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::intercom {

inline constexpr std::array<const char*, 3> playbackControls = {"PCM", "Speaker", "Master"};
inline constexpr int64_t volFloorPct = 85;
inline constexpr int64_t volDefaultPct = 85;
inline constexpr std::chrono::milliseconds volDetourPause{300};
inline constexpr std::chrono::seconds amixerLimit{3};
inline constexpr const char* KeptVolumeDir = "/var/lib/zelv-orvane";
inline constexpr const char* KeptVolumeFile = "/var/lib/zelv-orvane/intercom-volume";
inline constexpr const char* VolStateFile = "/dev/shm/zelv-orvane/intercom.json";

// The level to apply for the kept file's text ("" when unreadable): the trimmed text as a
// decimal integer, 85 when it is not one or not positive, at least 85, no upper bound.
int64_t volumeTarget(std::string_view savedRaw);
// The first setting: 5 points above the target, or 5 below when that would pass 100 (never
// overflows, whatever the target).
int64_t detourLevel(int64_t target);
// The first "[N%]" of amixer's output; nothing when there is none or N does not fit.
std::optional<int64_t> mixerPercent(std::string_view amixerOut);
// {"control":...,"poste":...,"volumePct":N} without line end.
std::string volStateText(const std::string& alsaDev, const std::string& ctl, int64_t pct);
// "poste : volume d'écoute (%s) ÉCRIT à %d %% — %s (plancher %d %%)".
std::string volumeLine(const std::string& ctl, int64_t target, const std::string& motif);

// The mixer control of card `card` that shows a percentage ("" when none).
std::string playbackControl(const std::string& card);
// One reading of `ctl` on card `card`: the percentage, or nothing.
std::optional<int64_t> getPlaybackPct(const std::string& card, const std::string& ctl);

// Sets the headset's listening volume to the kept level; `motif` names the occasion.
void applyPlaybackVolume(const std::string& alsaDev, const std::string& motif);
// Stores the volume set by hand when it changed; returns the new last stored value.
int64_t persistPlaybackVolume(const std::string& alsaDev, int64_t lastSaved);
// Replaces intercom.json (through its temporary file); failures are ignored.
void writeVolState(const std::string& alsaDev, const std::string& ctl, int64_t pct);

}  // namespace orvane::intercom
