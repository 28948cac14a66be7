#pragma once
// A recording unit: one channel pulled from its transmitter's local monitor listener, cut into
// MPEG-TS segment files by splitmuxsink, each finished segment listed in the channel's
// inventory. The supervisor thread creates the unit and alone calls build, tick, fail and
// teardown. The pipeline's bus watcher thread records segments opening and closing and lists
// closed ones; splitmuxsink's streaming thread asks the unit for each new file name
// (`format-location`), so numbering goes on across rebuilds and never meets an existing file.
// Media cost: none beyond the pipeline itself; the name callback runs once per segment.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buswatch.h"
#include "common/gst_ptr.h"
#include "rec/inventory.h"

namespace orvane::rec {

using SteadyClock = std::chrono::steady_clock;

// The pipeline text. `pattern` is a format text for the segment writer ("%03d" stands for the
// index); it is placed between double quotes with '"' and '\' escaped for the pipeline grammar,
// so an ordinary path stays byte for byte and no path can change the text's structure.
std::string recDesc(int64_t port, int64_t latency, int64_t segmentSeconds, std::string_view pattern, bool audio);

// YYYYMMDD-HHMMSS. Pure.
std::string stampText(const std::tm& local);
// `literal` with every '%' doubled, so that a format reads it back unchanged. Pure.
std::string escapeFormat(std::string_view literal);
// The location pattern of a unit whose files start with `prefix` (<chanDir>/<chan>_<stamp>).
std::string locationPattern(std::string_view prefix);
// <prefix>_<NNN>.ts with at least three digits. Pure.
std::string segmentName(std::string_view prefix, int64_t index);

// Thinning of the unit's lines: the started line at failure counts 0, 100, 200...; the failure
// line when the count becomes 1, 100, 200...
bool showStartedLine(int64_t rebuilds);
bool showFailureLine(int64_t rebuilds);
// A unit without pipeline is built again when its last retry lies more than 3 s back (never
// tried: at once).
bool retryDue(std::optional<SteadyClock::time_point> lastRetry, SteadyClock::time_point now);

// The segments of one unit recorded as open, by location. Usually one; two for a moment around
// a fragment switch whose closing is reported after the next opening. Each is handed out for
// listing exactly once: by its closing or by takeAll at teardown, whichever comes first. Not
// locked itself: every caller holds recMu.
struct OpenSegment {
  std::chrono::system_clock::time_point openedAt;
  std::string category;
};
class OpenSegments {
 public:
  // A location seen again (name handed out, then the opened message) restarts its record.
  void opened(const std::string& location, std::chrono::system_clock::time_point at, std::string category);
  // The record of a closed segment, taken out; nothing for an empty or unknown location.
  std::optional<OpenSegment> closed(const std::string& location);
  // Every record, oldest opening first, taken out.
  std::vector<std::pair<std::string, OpenSegment>> takeAll();
  std::vector<std::string> locations() const;
  bool empty() const { return open_.empty(); }

 private:
  std::map<std::string, OpenSegment> open_;
};

struct UnitShared;  // what the unit shares with its bus watcher and streaming threads
struct PipeShared;  // what one of its pipelines shares with them

// Starts, at each tick, the stops that the system refused a thread for at their teardown.
// Supervisor thread.
void retryRefusedStops();
// At the exit: lists nothing more, and hands out per channel the segments not listed: the lines
// the inventory writer still keeps and the segments of pipelines given up whose stop has not
// ended, oldest first. Supervisor thread, once.
std::vector<KeptLines> unlistedAtExit();

class RecUnit {
 public:
  // `prefix`: <DIR>/<chan>/<chan>_<stamp>, the start of every file name of this unit.
  RecUnit(std::string chan, std::string category, std::string takeId, std::string desc, std::string prefix,
          bool audio);
  ~RecUnit();  // tears down
  RecUnit(const RecUnit&) = delete;
  RecUnit& operator=(const RecUnit&) = delete;

  // Parses and starts the pipeline; false when refused (logged), or held back while a pipeline
  // of the channel given up at a teardown is still stopping (said once per such pipeline).
  bool build();
  // End-of-stream, 300 ms, NULL; lists every segment still recorded as open. Nothing when stopped.
  // Returns within about a second whatever the streaming threads or the disk do: a stop that
  // has not ended by then is given up (logged) and finishes on a thread of its own, which lists
  // that pipeline's segments with their final sizes when it ends; until then no pipeline of the
  // channel is built again. When no thread can be had for the stop, it is given up at once and
  // tried again at each tick (retryRefusedStops).
  void teardown();
  // Counts the failure, logs it (thinned) and tears down.
  void fail(const std::string& why);
  // Drains the failure reasons and rebuilds a stopped unit when its retry is due.
  void tick(SteadyClock::time_point now);

  const std::string& chan() const { return chan_; }
  const std::string& takeId() const { return takeId_; }
  const std::string& desc() const { return desc_; }
  bool running() const { return pipe_ != nullptr; }
  int64_t rebuilds() const { return rebuilds_; }
  // Takes recMu.
  void setCategory(const std::string& category);
  // Current bytes of the segments recorded as open (stat made without the lock).
  int64_t openBytes() const;

 private:
  // True while a pipeline of the channel given up at a teardown is still stopping.
  bool heldBack();

  std::string chan_;
  std::string takeId_;
  std::string desc_;
  std::shared_ptr<UnitShared> sh_;
  std::shared_ptr<PipeShared> ps_;  // the running pipeline's
  ElementPtr pipe_;
  std::unique_ptr<BusWatcher> busCancel_;
  int64_t rebuilds_ = 0;
  std::optional<SteadyClock::time_point> lastRetry_;
};

}  // namespace orvane::rec
