#include "intercom/volume.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/format.h"
#include "common/json.h"
#include "common/log.h"
#include "common/numparse.h"
#include "common/pattern.h"
#include "common/subprocess.h"
#include "common/threads.h"
#include "intercom/discovery.h"
#include "intercom/organs.h"

namespace orvane::intercom {

namespace {

using ll = long long;

// Makes each application and each storing pass whole (see the header).
std::mutex& volumeMu() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string> amixer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"amixer"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runTool(argv, amixerLimit);
  if (!r) return std::nullopt;
  return std::move(r->out);
}

std::string pctArg(int64_t v) { return strprintf("%lld%%", ll(v)); }

}  // namespace

int64_t volumeTarget(std::string_view savedRaw) {
  const auto v = num::parseDecimalInt64(num::trimBlanks(savedRaw));
  if (!v || *v <= 0) return volDefaultPct;
  return *v < volFloorPct ? volFloorPct : *v;
}

int64_t detourLevel(int64_t target) { return target > 95 ? target - 5 : target + 5; }

std::optional<int64_t> mixerPercent(std::string_view amixerOut) {
  static const Pattern pct(R"(\[(\d+)%\])");
  const auto m = pct.search(amixerOut);
  if (!m || m->size() < 2 || !(*m)[1]) return std::nullopt;
  return num::parseDecimalInt64(*(*m)[1]);
}

std::string volStateText(const std::string& alsaDev, const std::string& ctl, int64_t pct) {
  json::Writer w;
  w.beginObject();
  w.key("control");
  w.string(ctl);
  w.key("poste");
  w.string(alsaDev);
  w.key("volumePct");
  w.integer(pct);
  w.endObject();
  return w.text();
}

std::string volumeLine(const std::string& ctl, int64_t target, const std::string& motif) {
  return strprintf("poste : volume d'écoute (%s) ÉCRIT à %lld %% — %s (plancher %lld %%)", ctl.c_str(), ll(target),
                   log::escapeControl(motif).c_str(), ll(volFloorPct));
}

std::optional<int64_t> getPlaybackPct(const std::string& card, const std::string& ctl) {
  const auto out = amixer({"-M", "-c", card, "sget", ctl});
  if (!out) return std::nullopt;
  return mixerPercent(*out);
}

std::string playbackControl(const std::string& card) {
  for (const char* ctl : playbackControls) {
    if (getPlaybackPct(card, ctl)) return ctl;
  }
  return {};
}

void writeVolState(const std::string& alsaDev, const std::string& ctl, int64_t pct) {
  // The run-time directory is the service's own: used only when it is a real directory of ours.
  if (prepareRuntimeDir(RuntimeDir)) return;
  replaceFileAtomic(VolStateFile, volStateText(alsaDev, ctl, pct));
}

void applyPlaybackVolume(const std::string& alsaDev, const std::string& motif) {
  const std::string card = alsaCard(alsaDev);
  if (card.empty()) return;
  const std::string ctl = playbackControl(card);
  if (ctl.empty()) return;

  std::lock_guard<std::mutex> lock(volumeMu());
  const int64_t target = volumeTarget(readSmallFile(KeptVolumeFile, 64).value_or(std::string()));
  // The first setting moves the level away, so the final one is a real change for the mixer.
  amixer({"-M", "-c", card, "sset", ctl, pctArg(detourLevel(target))});
  std::this_thread::sleep_for(volDetourPause);
  if (!amixer({"-M", "-c", card, "sset", ctl, pctArg(target), "unmute"})) return;
  logf(log::BrightYellow, "%s", volumeLine(ctl, target, motif).c_str());
  writeVolState(alsaDev, ctl, target);
}

int64_t persistPlaybackVolume(const std::string& alsaDev, int64_t lastSaved) {
  const std::string card = alsaCard(alsaDev);
  if (card.empty()) return lastSaved;
  const std::string ctl = playbackControl(card);
  if (ctl.empty()) return lastSaved;

  std::lock_guard<std::mutex> lock(volumeMu());
  const auto cur = getPlaybackPct(card, ctl);
  if (!cur || *cur == lastSaved || *cur < volFloorPct) return lastSaved;
  // The kept level lives in the service's own directory (never created here) and is replaced
  // whole, so a crash leaves either the old or the new level.
  if (ownDirectoryProblem(KeptVolumeDir)) return lastSaved;
  if (replaceFileAtomic(KeptVolumeFile, strprintf("%lld", ll(*cur)))) return lastSaved;
  writeVolState(alsaDev, ctl, *cur);
  return *cur;
}

VolumeKeeper::VolumeKeeper(ApplyFn apply, StoreFn store) : apply_(std::move(apply)), store_(std::move(store)) {}

VolumeKeeper::~VolumeKeeper() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void VolumeKeeper::arrive(const std::string& alsaDev, const std::string& motif) {
  request([&] {
    present_ = alsaDev;
    // Asked for before this headset was plugged in: they would read the level it came up with.
    std::erase_if(queue_, [](const Job& j) { return j.store; });
    // Never dropped: with no storing pass left, an application for this headset merges, and
    // everything else waiting is for another headset and makes room.
    enqueue(Job{alsaDev, motif, false});
  });
}

void VolumeKeeper::apply(const std::string& alsaDev, const std::string& motif, std::chrono::milliseconds delay) {
  request([&] {
    if (delay <= std::chrono::milliseconds(0)) {
      enqueue(Job{alsaDev, motif, false});
      return;
    }
    const Clock::time_point due = Clock::now() + delay;
    // An application for the same headset due about then has the same outcome.
    for (auto it = timers_.lower_bound(due - volTimerMerge); it != timers_.end() && it->first <= due + volTimerMerge;
         ++it) {
      if (it->second.alsaDev == alsaDev) return;
    }
    if (timers_.size() >= volTimerMax) {
      const auto gone =
          std::find_if(timers_.begin(), timers_.end(), [this](const auto& t) { return t.second.alsaDev != present_; });
      if (gone == timers_.end()) {
        noteDrop(alsaDev);
        return;
      }
      timers_.erase(gone);
    }
    timers_.emplace(due, Job{alsaDev, motif, false});
    wake_.notify_all();
  });
}

void VolumeKeeper::store(const std::string& alsaDev) {
  request([&] { enqueue(Job{alsaDev, {}, true}); });
}

void VolumeKeeper::request(const std::function<void()>& change) {
  std::optional<std::string> note;
  {
    std::lock_guard<std::mutex> lock(mu_);
    change();
    note = takeDropNote();
    ensureWorker();
  }
  // Outside the lock: a blocked standard output must not hold up the streaming threads.
  if (note) logf(log::BrightYellow, "%s", note->c_str());
}

int64_t VolumeKeeper::applied() const {
  std::lock_guard<std::mutex> lock(mu_);
  return applied_;
}

int64_t VolumeKeeper::stored() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stored_;
}

bool VolumeKeeper::idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !busy_ && queue_.empty() && timers_.empty();
}

// An application for `alsaDev` waits with no storing pass behind it.
bool VolumeKeeper::applicationMerges(const std::string& alsaDev) const {
  for (auto it = queue_.rbegin(); it != queue_.rend() && !it->store; ++it) {
    if (it->alsaDev == alsaDev) return true;
  }
  return false;
}

void VolumeKeeper::enqueue(Job j) {
  if (j.store) {
    for (const Job& w : queue_) {
      if (w.store && w.alsaDev == j.alsaDev) return;
    }
  } else if (applicationMerges(j.alsaDev)) {
    return;
  }
  if (queue_.size() >= volQueueMax) {
    const auto gone =
        std::find_if(queue_.begin(), queue_.end(), [this](const Job& w) { return w.alsaDev != present_; });
    if (gone == queue_.end()) {
      noteDrop(j.alsaDev);
      return;
    }
    queue_.erase(gone);
  }
  queue_.push_back(std::move(j));
  wake_.notify_all();
}

void VolumeKeeper::promoteDue() {
  const Clock::time_point now = Clock::now();
  for (auto it = timers_.begin(); it != timers_.end() && it->first <= now;) {
    if (applicationMerges(it->second.alsaDev)) {
      ++it;
      continue;
    }
    enqueue(std::move(it->second));
    it = timers_.erase(it);
  }
}

void VolumeKeeper::noteDrop(const std::string& alsaDev) {
  if (dropLogged_) return;
  dropLogged_ = true;
  dropNote_ = strprintf("⚠ volume d'écoute : trop de demandes en attente — une demande pour %s abandonnée",
                        log::escapeControl(alsaDev).c_str());
}

std::optional<std::string> VolumeKeeper::takeDropNote() { return std::exchange(dropNote_, std::nullopt); }

void VolumeKeeper::ensureWorker() {
  if (started_ || stopping_) return;
  auto t = tryStartThread("volume", [this] { work(); });
  if (!t) return;  // logged; the work waits for the next request to try again
  worker_ = std::move(*t);
  started_ = true;
}

void VolumeKeeper::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_) return;
    promoteDue();
    if (auto note = takeDropNote()) {
      lock.unlock();
      logf(log::BrightYellow, "%s", note->c_str());
      lock.lock();
      continue;
    }
    if (!queue_.empty()) {
      Job j = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      if (j.store) {
        store_(j.alsaDev);
      } else {
        apply_(j.alsaDev, j.motif);
      }
      lock.lock();
      busy_ = false;
      ++(j.store ? stored_ : applied_);
      continue;
    }
    if (timers_.empty()) {
      dropLogged_ = false;  // nothing left: a later drop is a new episode
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, timers_.begin()->first);
    }
  }
}

VolumeKeeper& volumeKeeper() {
  // Never destroyed: the process ends with _exit while the worker may be in the mixer.
  static VolumeKeeper* keeper = new VolumeKeeper(
      applyPlaybackVolume,
      [saved = int64_t{-1}](const std::string& alsaDev) mutable { saved = persistPlaybackVolume(alsaDev, saved); });
  return *keeper;
}

}  // namespace orvane::intercom
