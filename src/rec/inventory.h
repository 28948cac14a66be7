#pragma once
// The per-channel inventory of finished segments (<DIR>/<channel>/inventory.jsonl): one compact
// JSON line per segment, appended when the segment closes, read back every second for the
// totals of state.json. Owns the recorder's one lock `recMu`, which also guards the lines kept
// for the inventories and their failure flags.
// appendInventory is called from bus-watcher threads and stop threads and only queues the line;
// the writer thread appends it (one open, one write, one close, without any lock); the totals
// run on the supervisor thread only. Not on the media path.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::rec {

// "<op> <path>: <reason>", the system's reason in lower case ("permission denied").
std::string sysErrorText(const char* op, const std::string& path, int err);
// The failure of openRegularForWrite: "open <path>: <reason>", or "... not a regular file".
std::string openErrorText(const std::string& path, int err);

// The recorder's one lock: the inventory writer's kept lines and failure flags and, in every
// unit, the category and the open-segment records. Never held across a state change, an
// end-of-stream, a wait, a stat or an inventory's open or write, and no other lock is taken
// under it.
extern std::mutex recMu;

struct SegmentInfo {
  std::string File;
  std::string Start;
  std::string End;
  int64_t Bytes = 0;
  std::string Category;
};

// RFC 3339 at whole seconds with the local offset ("Z" for a zero offset). Pure.
std::string timeText(const std::tm& local);
// The same for a wall-clock moment, in the process's local time zone.
std::string timeText(std::chrono::system_clock::time_point t);

// {"file":...,"start":...,"end":...,"bytes":N,"category":...} and a newline. Pure.
std::string inventoryLine(const SegmentInfo& s);

// <dir>/<chan>/inventory.jsonl, normalised.
std::string inventoryPath(const std::string& dir, const std::string& chan);

// Appends `line` whole to `path` (created 0644 when missing). On failure the text
// "open <path>: <reason>" or "write <path>: <reason>" (reason in lower case); a write that fails
// part-way is cut back to the size before it, so no torn line stays behind.
std::optional<std::string> appendLine(const std::string& path, std::string_view line);

// The lines on their way to the inventories, kept per channel and in order until they are
// written. One writer thread of its own appends them, so that a disk that stops answering, a
// lease held on an inventory by a file server, a full disk or a permission an operator has yet
// to fix holds up neither the supervisor nor a bus watcher, and no line is lost for a refusal
// that passes: a line that cannot be appended stays at the head of its channel and is tried
// again each second, before any newer line of that channel. Each failure episode is said once
// (red) and its end once, when the kept lines are written (green). The lines kept are bounded
// per channel; past the bound the newest is dropped, with a line naming its file.
// State under recMu, which is never held across an open or a write.
struct KeptLines {
  std::string chan;
  std::vector<std::string> files;  // oldest first
};
class InventoryWriter {
 public:
  static constexpr size_t kKeptMax = 10000;  // two weeks of 2-minute segments per channel
  explicit InventoryWriter(size_t keptMax = kKeptMax,
                           std::chrono::milliseconds retry = std::chrono::seconds(1));
  // Stops the thread after the write in hand and joins it (for tests: the process's writer is
  // never destroyed).
  ~InventoryWriter();
  InventoryWriter(const InventoryWriter&) = delete;
  InventoryWriter& operator=(const InventoryWriter&) = delete;

  // Queues the segment's line behind the kept lines of `chan`; never waits for the disk.
  void post(const std::string& dir, const std::string& chan, const SegmentInfo& s);
  // The same with recMu already held by the caller.
  void postLocked(const std::string& dir, const std::string& chan, const SegmentInfo& s);
  // Starts the writer thread again when the system refused it and lines wait (supervisor tick).
  void tick();
  // Tries every kept line now and waits until all are written, or each channel that still has
  // some has failed once more since the call, or `deadline`. True when nothing is kept.
  bool flush(std::chrono::steady_clock::time_point deadline);
  // Writes nothing more (a write in hand may still end) and hands out the lines still kept,
  // per channel in name order. With recMu held by the caller.
  std::vector<KeptLines> closeLocked();
  // Lines of `chan` still kept (the one being written included).
  size_t kept(const std::string& chan) const;

 private:
  struct Kept {
    uint64_t seq;
    std::string path;
    std::string file;
    std::string line;
  };
  struct Chan {
    std::deque<Kept> lines;
    std::chrono::steady_clock::time_point retryAt{};
    bool failed = false;       // the last append failed: an episode was said
    uint64_t failedRound = 0;  // the flush round of its last failure
  };
  bool anyKeptLocked() const;
  void ensureThreadLocked();
  void work();

  const size_t keptMax_;
  const std::chrono::milliseconds retry_;
  std::condition_variable wake_;   // with recMu
  std::condition_variable done_;   // a write has ended
  std::map<std::string, Chan> chans_;
  uint64_t seq_ = 0;
  uint64_t round_ = 0;
  bool started_ = false;
  bool stop_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// The process's writer.
InventoryWriter& inventoryWriter();

// Hands the segment's line to the process's writer, which appends it to the channel's
// inventory (kept until it can be).
void appendInventory(const std::string& dir, const std::string& chan, const SegmentInfo& s);

struct Totals {
  int64_t segments = 0;
  int64_t bytes = 0;
};

// Counts the JSON values of an inventory text up to the first one that does not decode into a
// segment record. Pure.
Totals totalsOfText(std::string_view text);

// The totals of inventories read once a second, paying only for what was appended: per file it
// keeps the file's identity, its size and modification time, the offset counted so far, the
// running totals and the last bytes it read. The figures are those of a whole reading
// (totalsOfText of the file's content), a value still being appended counting once complete.
// The file is read whole again when it was replaced, shrank, changed its modification time
// without growing, or no longer holds, just before where the last reading ended, the kTailBytes
// bytes read there: a rewrite in place, a truncation refilled larger within one second included,
// is counted afresh, while an append (the file grows, those bytes stay) costs only its own bytes.
// Not seen: a change in place before those last bytes made while the file grew, or while its
// size and its modification time (the file system's timestamp tick) stayed the same; the file
// keeps its earlier figures until it changes again in one of the ways above.
// Memory: a chunk of at most 1 MiB at a time, or about twice the longest value while one is read
// (a value may be of any length); nothing is kept between seconds but those last bytes. A value
// still unfinished at the end of the file is read again only once the file has grown.
// Supervisor thread only.
class InventoryTotals {
 public:
  // How many of the last bytes read are kept to recognise a file rewritten in place.
  static constexpr size_t kTailBytes = 64;

  // The totals of the inventory at `path`; 0 and 0 when it cannot be read or is no regular file.
  Totals read(const std::string& path);
  // Forgets every file not read since the last call.
  void endTick();

 private:
  struct Entry {
    bool seen = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;        // the file's size at the last reading
    timespec mtime{};      // and its modification time
    off_t offset = 0;      // bytes counted so far, up to the end of the last whole value
    off_t readTo = 0;      // bytes read so far; from offset on, an unfinished or damaged value
    std::string tail;      // the last bytes before readTo, kTailBytes at most, as they were read
    bool stopped = false;  // a value that does not decode: nothing after it counts
    Totals totals;
  };
  static Entry update(const std::string& path, Entry entry);
  std::map<std::string, Entry> known_;
  std::map<std::string, Entry> next_;
};

// The totals of the channel's inventory, read whole; 0 and 0 when it cannot be read or `chan` is
// not a plain file name.
Totals channelTotals(const std::string& dir, const std::string& chan);

}  // namespace orvane::rec
