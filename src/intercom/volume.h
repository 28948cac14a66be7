#pragma once
// The listening-volume keeper: sets the headset's playback level through `amixer` (first 5
// points away, then after 300 ms the kept level with the control unmuted), keeps a level of
// 85 % or more set by hand in /var/lib/zelv-orvane/intercom-volume, and publishes what it did
// in /dev/shm/zelv-orvane/intercom.json.
//
// Pure part: the kept level's target, the detour, the reading of amixer's output, the state
// file's text and the log line. The mixer work runs on one worker thread of its own ("volume",
// VolumeKeeper): the reconcile pass (main thread) and the first-buffer probes (streaming
// threads) only post requests, which never wait for the mixer. Each application takes 300 ms
// and up to three `amixer` runs of at most 3 s, so requests are coalesced there: however often
// streams restart or however long the mixer hangs, one application runs and at most one waits.
// The volume lock still makes each application and each storing pass whole for any other
// caller. Never on the media path.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// Later applications (a stream's +2 s, the headset's re-assertions) wait in a list; one for the
// same headset due this close to another is covered by it. Bounded, so that a flapping headset
// or a long-hung mixer cannot grow the list: past the bound a later application is dropped.
inline constexpr std::chrono::milliseconds volTimerMerge{250};
inline constexpr size_t volTimerMax = 64;

// Runs the applications and storing passes one at a time on a worker thread that it starts at
// the first request (and again at a later request when the system refused it: the refusal is
// logged and the request waits). At most one application runs and one waits: a request while
// one waits merges into it (it keeps its motif; a request for another headset takes its place,
// the one waiting is then out of date). A later application whose time has come takes the
// waiting place once it is free, so that it keeps its own line. A storing pass waits likewise,
// at most one, and goes before the waiting application. Any thread; a request only takes a
// short lock and never waits for the mixer.
class VolumeKeeper {
 public:
  using ApplyFn = std::function<void(const std::string& alsaDev, const std::string& motif)>;
  using StoreFn = std::function<void(const std::string& alsaDev)>;
  using Clock = std::chrono::steady_clock;

  VolumeKeeper(ApplyFn apply, StoreFn store);
  // Stops the worker after the work in hand (an application is not interrupted) and joins it.
  ~VolumeKeeper();
  VolumeKeeper(const VolumeKeeper&) = delete;
  VolumeKeeper& operator=(const VolumeKeeper&) = delete;

  // An application now, or `delay` from now.
  void apply(const std::string& alsaDev, const std::string& motif,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // A storing pass.
  void store(const std::string& alsaDev);

  // For tests: applications and storing passes finished so far, and whether nothing runs,
  // waits or is due later.
  int64_t applied() const;
  int64_t stored() const;
  bool idle() const;

 private:
  struct Request {
    std::string alsaDev;
    std::string motif;
  };
  void post(Request r);     // under mu_
  void ensureWorker();      // under mu_
  void work();

  const ApplyFn apply_;
  const StoreFn store_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::optional<Request> pendingApply_;
  std::optional<std::string> pendingStore_;
  std::multimap<Clock::time_point, Request> timers_;
  bool busy_ = false;
  bool stopping_ = false;
  bool started_ = false;
  int64_t applied_ = 0;
  int64_t stored_ = 0;
  std::thread worker_;
};

// The process's keeper: applyPlaybackVolume, and persistPlaybackVolume with the last kept
// level held on the worker (-1 at start, so the first storing pass always writes).
VolumeKeeper& volumeKeeper();

}  // namespace orvane::intercom
