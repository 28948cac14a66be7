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
// streams restart or however long the mixer hangs, the work waiting stays small. It runs in the
// order asked, and a headset that has just been plugged in gets its kept level before any
// storing pass reads its mixer: a headset comes up at a level of its own (often 100 %), which
// must never be taken for the operator's choice. The volume lock still makes each application
// and each storing pass whole for any other caller. Never on the media path.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
// or a long-hung mixer cannot grow it: when full, the earliest one for a headset other than the
// present one (the newest arrival's) makes room, since it can only be for a headset that is gone
// or no longer used; when all are for the present headset, the new one is dropped, as any of
// them brings that headset to the same kept level. The work waiting to run (volQueueMax) is
// bounded the same way: the oldest work for another headset makes room, or the new request is
// dropped. A drop is logged once; the next one only after the keeper had nothing left to do.
inline constexpr std::chrono::milliseconds volTimerMerge{250};
inline constexpr size_t volTimerMax = 64;
inline constexpr size_t volQueueMax = 16;

// Runs the applications and storing passes one at a time on a worker thread that it starts at
// the first request (and again at a later request when the system refused it: the refusal is
// logged and the request waits). The work runs in the order it was asked for, first come first
// served, with two merges:
//  - an application while one for the same headset waits, with no storing pass behind it,
//    merges into it (it keeps its motif): no storing pass is passed;
//  - a storing pass while one for the same headset waits is covered by it: that one reads the
//    mixer a little earlier than the new request asked, with only applications of the kept level
//    in between, never a headset's arrival (below).
// So an application never runs before a storing pass asked for earlier (it would overwrite a
// level just set by hand before it is read), and at most one storing pass per headset waits.
// A headset's arrival (`arrive`): storing passes still waiting were asked for before the headset
// was plugged in, so they are dropped, and those asked for later wait behind its application.
// From the arrival until its application has run, no storing pass starts, so the level the
// headset came up with is never kept.
// A later application whose time has come joins the work once it would not merge (so that it
// keeps its own line). Any thread; a request only takes a short lock and never waits for the
// mixer.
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

  // The headset `alsaDev` has just been found: it becomes the present headset, and an
  // application runs now, ahead of any storing pass for it asked for from here on.
  void arrive(const std::string& alsaDev, const std::string& motif);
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
  struct Job {
    std::string alsaDev;
    std::string motif;   // an application's occasion
    bool store = false;  // a storing pass, not an application
  };
  // Takes mu_ for `change`, starts the worker when needed and logs a drop.
  void request(const std::function<void()>& change);
  // Under mu_.
  bool applicationMerges(const std::string& alsaDev) const;
  void enqueue(Job j);
  void promoteDue();
  void noteDrop(const std::string& alsaDev);
  std::optional<std::string> takeDropNote();
  void ensureWorker();

  void work();

  const ApplyFn apply_;
  const StoreFn store_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> queue_;                          // waiting, oldest first
  std::multimap<Clock::time_point, Job> timers_;   // later applications, by due time
  std::string present_;                            // the newest arrival's headset
  bool dropLogged_ = false;
  std::optional<std::string> dropNote_;            // a drop line not yet written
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
