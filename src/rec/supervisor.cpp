#include "rec/supervisor.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/mainloop.h"
#include "common/signals.h"
#include "common/threads.h"
#include "common/ticker.h"
#include "common/version.h"
#include "rec/config.h"
#include "rec/inventory.h"
#include "rec/unit.h"

namespace orvane::rec {

namespace {

constexpr double kGB = 1e9;
constexpr double kResumeBandGb = 2;
constexpr auto kExitFlush = std::chrono::seconds(2);

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return stampText(local);
}

// Makes the channel directories off the supervisor's thread: a mkdir, even of a directory that
// exists, waits for a disk that does not answer writes, and the tick must go on meanwhile. A
// directory that exists is only looked at. One that is missing is made on a thread of its own,
// waited for a moment; one still being made then is looked at again at the next tick, never
// made twice at once, so a disk that hangs holds at most one thread per missing directory.
class DirMaker {
 public:
  // Pending: still being made; Stalled: the same, said once per directory.
  enum class State { Ready, Pending, Stalled, Failed };
  // `err` is the errno of a failure.
  State ensure(const std::string& dir, int& err) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      jobs_.erase(dir);
      return State::Ready;
    }
    auto& job = jobs_[dir];
    if (!job) {
      job = std::make_shared<Job>();
      // Refused (logged): looked at again at the next tick.
      if (!startDetached("rec-mkdir", [job, dir] {
            const int rc = g_mkdir_with_parents(dir.c_str(), 0755);
            const int e = errno;
            std::lock_guard<std::mutex> lock(job->mu);
            job->err = rc == 0 ? 0 : e;
            job->done = true;
            job->cv.notify_all();
          })) {
        jobs_.erase(dir);
        return State::Pending;
      }
    }
    std::unique_lock<std::mutex> lock(job->mu);
    if (!job->cv.wait_for(lock, kWait, [&] { return job->done; })) {
      return std::exchange(job->said, true) ? State::Pending : State::Stalled;
    }
    err = job->err;
    lock.unlock();
    jobs_.erase(dir);
    return err == 0 ? State::Ready : State::Failed;
  }

 private:
  static constexpr auto kWait = std::chrono::milliseconds(200);
  struct Job {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int err = 0;
    bool said = false;  // by the supervisor's thread only
  };
  std::map<std::string, std::shared_ptr<Job>> jobs_;
};

class Supervisor {
 public:
  explicit Supervisor(std::string configPath) : configPath_(std::move(configPath)) {}
  int run();

 private:
  void tick();
  void stopPass(const std::map<std::string, RecWant>& wants);
  void startPass(const std::map<std::string, RecWant>& wants, const Config& cfg);
  void publish(const std::map<std::string, RecWant>& wants, const Config& cfg, const DiskSpace& disk, bool dirOk);
  void cleanStop();

  std::string configPath_;
  std::map<std::string, std::unique_ptr<RecUnit>> units_;
  DirMaker dirs_;
  bool full_ = false;
  InventoryTotals totals_;
  bool stateWriteFailed_ = false;  // once per episode, as for the inventories
};

void Supervisor::tick() {
  const Config cfg = loadConfig(configPath_);
  // The state directory is ours alone: used only while it is a real directory of ours.
  const bool dirOk = stateDirUsable(StateDir);
  const auto wants = dirOk ? wantedModes(StateDir) : std::map<std::string, RecWant>{};
  const DiskSpace disk = diskFree(cfg.Dir);

  const GuardResult g = diskGuard(full_, disk, cfg.StopFreeGb);
  full_ = g.full;
  if (g.event == GuardEvent::Trip) {
    logf(log::BrightRed, "🔴 disque PLEIN (%.1f GB libres < %.1f) — enregistrements ARRÊTÉS (jamais d'effacement auto)",
         disk.freeGb, cfg.StopFreeGb);
  } else if (g.event == GuardEvent::Clear) {
    logf(log::BrightGreen, "disque de nouveau exploitable (%.1f GB libres) — reprise", disk.freeGb);
  }

  retryRefusedStops();
  inventoryWriter().tick();
  stopPass(wants);
  if (!full_) {
    startPass(wants, cfg);
    const auto now = SteadyClock::now();
    for (auto& [chan, unit] : units_) unit->tick(now);
  }
  publish(wants, cfg, disk, dirOk);
}

void Supervisor::stopPass(const std::map<std::string, RecWant>& wants) {
  for (auto it = units_.begin(); it != units_.end();) {
    auto want = wants.find(it->first);
    const std::string name = log::escapeControl(it->first);
    if (want == wants.end() || full_) {
      it->second->teardown();
      it = units_.erase(it);
      logf(log::BrightCyan, "%s: enregistrement arrêté", name.c_str());
    } else if (want->second.Take != it->second->takeId()) {
      it->second->teardown();
      it = units_.erase(it);
      logf(log::BrightCyan, "%s: nouvelle prise — segment finalisé, nouveau fichier", name.c_str());
    } else {
      ++it;
    }
  }
}

void Supervisor::startPass(const std::map<std::string, RecWant>& wants, const Config& cfg) {
  for (const auto& [chan, want] : wants) {
    const int64_t port = localPortOf(chan);
    if (port == 0) continue;
    if (auto it = units_.find(chan); it != units_.end()) {
      it->second->setCategory(want.Mode);
      continue;
    }
    // localPortOf only gives a port for names that are plain file names ("cam<N>", "<N>").
    const std::string chanDir = cleanPath(cfg.Dir + "/" + chan);
    int err = 0;
    const DirMaker::State dir = dirs_.ensure(chanDir, err);
    if (dir == DirMaker::State::Stalled) {
      logf(log::BrightYellow, "%s: mkdir %s sans réponse du disque — enregistrement en attente",
           log::escapeControl(chan).c_str(), log::escapeControl(chanDir).c_str());
    }
    if (dir == DirMaker::State::Pending || dir == DirMaker::State::Stalled) continue;
    if (dir == DirMaker::State::Failed) {
      logf(log::BrightRed, "%s: mkdir %s : %s", log::escapeControl(chan).c_str(),
           log::escapeControl(chanDir).c_str(), log::escapeControl(sysErrorText("mkdir", chanDir, err)).c_str());
      continue;
    }
    const std::string prefix = chanDir + "/" + chan + "_" + localStamp();
    std::string desc = recDesc(port, cfg.Latency, cfg.SegmentSeconds, locationPattern(prefix), want.Audio);
    auto unit = std::make_unique<RecUnit>(chan, want.Mode, want.Take, std::move(desc), prefix, want.Audio);
    unit->build();
    units_[chan] = std::move(unit);
  }
}

void Supervisor::publish(const std::map<std::string, RecWant>& wants, const Config& cfg, const DiskSpace& disk,
                         bool dirOk) {
  if (!dirOk) return;
  RecState st;
  st.diskFreeGb = disk.freeGb;
  st.diskTotalGb = disk.totalGb;
  st.full = full_;
  for (const auto& [chan, want] : wants) {
    // Request names are plain file names: one entry of the recordings directory.
    const Totals t = isPlainFileName(chan) ? totals_.read(inventoryPath(cfg.Dir, chan)) : Totals{};
    int64_t bytes = t.bytes;
    if (auto it = units_.find(chan); it != units_.end()) bytes += it->second->openBytes();
    st.channels[chan] = ChanState{full_ ? "full" : want.Mode, t.segments, static_cast<double>(bytes) / kGB};
  }
  totals_.endTick();
  // A state file that cannot be written keeps its old content: readers would take it for the
  // current state, so the episode is said, once, and so is its end.
  const auto err = writeStateFile(std::string(StateDir) + "/state.json", stateJson(st));
  if (err && !stateWriteFailed_) {
    stateWriteFailed_ = true;
    logf(log::BrightRed, "🔴 state.json INÉCRIVABLE (%s) — l'état publié n'est plus à jour",
         log::escapeControl(*err).c_str());
  } else if (!err && stateWriteFailed_) {
    stateWriteFailed_ = false;
    logf(log::BrightGreen, "state.json à nouveau écrivable");
  }
}

void Supervisor::cleanStop() {
  logf(log::BrightYellow, "signal reçu → finalisation des segments en cours");
  for (auto& [chan, unit] : units_) unit->teardown();
  // The last lines get a moment to be written; what a disk that does not answer (or a refusal)
  // still holds back is named, so that the collector's operator knows which segments to fetch
  // by hand. A thread held in the kernel by that disk may delay the exit until it answers.
  inventoryWriter().flush(std::chrono::steady_clock::now() + kExitFlush);
  for (const auto& k : unlistedAtExit()) {
    const std::string first = log::escapeControl(k.files.front());
    const std::string last = log::escapeControl(k.files.back());
    logf(log::BrightRed, "🔴 %s : %zu ligne(s) d'inventaire non écrite(s) à l'arrêt (%s%s%s) — segments INVISIBLES au rapatriement",
         log::escapeControl(k.chan).c_str(), k.files.size(), first.c_str(), k.files.size() > 1 ? " … " : "",
         k.files.size() > 1 ? last.c_str() : "");
  }
  logf(log::BrightCyan, "arrêté proprement.");
}

int Supervisor::run() {
  startDefaultMainLoopThread();
  g_mkdir_with_parents(StateDir, 0755);  // a failure shows later as no requests and no state
  logf(log::BrightCyan, "zelv-rec %s — enregistrement local (%s)", version::Version,
       log::escapeControl(configPath_).c_str());

  TerminationSignals signals;
  Ticker ticker(std::chrono::seconds(1));
  requireReady(signals.ok(), "signalfd", signals.error());
  requireReady(ticker.ok(), "timerfd", ticker.error());

  size_t turn = 0;  // when both are ready, they take turns
  for (;;) {
    std::array<pollfd, 2> fds{{{signals.fd(), POLLIN, 0}, {ticker.fd(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      logf(log::BrightRed, "poll : %s", g_strerror(errno));
      continue;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      const size_t idx = (turn + i) % fds.size();
      if (!(fds[idx].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      turn = idx + 1;
      if (idx == 0) {
        if (signals.read()) {
          cleanStop();
          ticker.stop();
          return 0;
        }
      } else if (ticker.consume()) {
        tick();
      }
      break;
    }
  }
}

}  // namespace

DiskSpace diskFree(const std::string& dir) {
  struct statfs sf {};
  if (::statfs(dir.c_str(), &sf) != 0) return {};
  const double bsize = static_cast<double>(static_cast<unsigned long long>(sf.f_bsize));
  return DiskSpace{static_cast<double>(static_cast<unsigned long long>(sf.f_bavail)) * bsize / kGB,
                   static_cast<double>(static_cast<unsigned long long>(sf.f_blocks)) * bsize / kGB};
}

GuardResult diskGuard(bool full, const DiskSpace& disk, double thresholdGb) {
  if (!full && disk.totalGb > 0 && disk.freeGb < thresholdGb) return {true, GuardEvent::Trip};
  if (full && disk.freeGb > thresholdGb + kResumeBandGb) return {false, GuardEvent::Clear};
  return {full, GuardEvent::None};
}

std::string stateJson(const RecState& s) {
  json::Writer w;
  w.beginObject();
  w.key("diskFreeGb");
  w.number(finiteOrZero(s.diskFreeGb));
  w.key("diskTotalGb");
  w.number(finiteOrZero(s.diskTotalGb));
  w.key("full");
  w.boolean(s.full);
  w.key("channels");
  w.beginObject();
  for (const auto& [chan, c] : s.channels) {
    w.key(chan);
    w.beginObject();
    w.key("mode");
    w.string(c.mode);
    w.key("segments");
    w.integer(c.segments);
    w.key("gb");
    w.number(finiteOrZero(c.gb));
    w.endObject();
  }
  w.endObject();
  w.endObject();
  return w.text() + "\n";
}

std::optional<std::string> writeStateFile(const std::string& path, const std::string& text) {
  // A FIFO planted under the name must not stop the loop: it is refused without waiting.
  int err = 0;
  Fd fd(openRegularForWrite(path, 0, err));
  if (fd.get() < 0) return openErrorText(path, err);
  if (::ftruncate(fd.get(), 0) != 0) return sysErrorText("truncate", path, errno);
  if (const int e = writeAll(fd.get(), text)) return sysErrorText("write", path, e);
  if (fd.close() != 0) return sysErrorText("close", path, errno);
  return std::nullopt;
}

int runService(const std::string& configPath) { return Supervisor(configPath).run(); }

}  // namespace orvane::rec
