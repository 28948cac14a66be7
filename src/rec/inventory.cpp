#include "rec/inventory.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "common/files.h"
#include "common/format.h"
#include "common/json.h"
#include "common/jsonwalk.h"
#include "common/log.h"
#include "common/threads.h"

namespace orvane::rec {

std::mutex recMu;

namespace {

std::string lowerReason(int err) {
  std::string r = g_strerror(err);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

}  // namespace

std::string sysErrorText(const char* op, const std::string& path, int err) {
  return strprintf("%s %s: %s", op, path.c_str(), lowerReason(err).c_str());
}

std::string openErrorText(const std::string& path, int err) {
  return err != 0 ? sysErrorText("open", path, err) : "open " + path + ": not a regular file";
}

std::string timeText(const std::tm& t) {
  std::string out = strprintf("%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                              t.tm_hour, t.tm_min, t.tm_sec);
  long off = t.tm_gmtoff;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  off /= 60;  // whole minutes
  return out + strprintf("%c%02ld:%02ld", sign, off / 60, off % 60);
}

std::string timeText(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return timeText(local);
}

std::string inventoryLine(const SegmentInfo& s) {
  json::Writer w;
  w.beginObject();
  w.key("file");
  w.string(s.File);
  w.key("start");
  w.string(s.Start);
  w.key("end");
  w.string(s.End);
  w.key("bytes");
  w.integer(s.Bytes);
  w.key("category");
  w.string(s.Category);
  w.endObject();
  return w.text() + "\n";
}

std::string inventoryPath(const std::string& dir, const std::string& chan) {
  return cleanPath(dir + "/" + chan + "/inventory.jsonl");
}

std::optional<std::string> appendLine(const std::string& path, std::string_view line) {
  // The safe form of the other files: a link planted under the name is not followed (the line
  // would land in its target), and a FIFO or device neither blocks the open, which would stall
  // the writer and so every channel's lines, nor takes the line.
  int err = 0;
  struct stat st {};
  Fd fd(openRegularForWrite(path, O_APPEND, err, &st));
  if (fd.get() < 0) return openErrorText(path, err);
  // st.st_size is where the line starts: a failed write is cut back to there, so the lines read
  // back later never meet half a line.
  size_t done = 0;
  if (const int werr = writeAll(fd.get(), line, &done)) {
    if (done > 0) {
      [[maybe_unused]] int rc = ::ftruncate(fd.get(), st.st_size);
    }
    return sysErrorText("write", path, werr);
  }
  fd.close();  // an error from the close is ignored: the line was written
  return std::nullopt;
}

InventoryWriter::InventoryWriter(size_t keptMax, std::chrono::milliseconds retry) : keptMax_(keptMax), retry_(retry) {}

InventoryWriter::~InventoryWriter() {
  {
    std::lock_guard<std::mutex> lock(recMu);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void InventoryWriter::post(const std::string& dir, const std::string& chan, const SegmentInfo& s) {
  std::lock_guard<std::mutex> lock(recMu);
  postLocked(dir, chan, s);
}

void InventoryWriter::postLocked(const std::string& dir, const std::string& chan, const SegmentInfo& s) {
  Chan& c = chans_[chan];
  if (c.lines.size() >= keptMax_) {
    // The oldest lines stay, in order: they name the segments the collector misses longest.
    logf(log::BrightRed, "🔴 %s : %zu lignes d'inventaire déjà en attente — la ligne de %s est PERDUE",
         log::escapeControl(chan).c_str(), c.lines.size(), log::escapeControl(s.File).c_str());
    return;
  }
  c.lines.push_back(Kept{++seq_, inventoryPath(dir, chan), s.File, inventoryLine(s)});
  ensureThreadLocked();
  wake_.notify_all();
}

void InventoryWriter::ensureThreadLocked() {
  if (started_ || stop_) return;
  // Refused (logged): the lines stay kept and the next line or tick tries again.
  if (auto t = tryStartThread("rec-inventory", [this] { work(); })) {
    thread_ = std::move(*t);
    started_ = true;
  }
}

bool InventoryWriter::anyKeptLocked() const {
  for (const auto& [chan, c] : chans_) {
    if (!c.lines.empty()) return true;
  }
  return false;
}

void InventoryWriter::tick() {
  std::lock_guard<std::mutex> lock(recMu);
  if (anyKeptLocked()) ensureThreadLocked();
}

bool InventoryWriter::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(recMu);
  const uint64_t round = ++round_;
  for (auto& [chan, c] : chans_) c.retryAt = {};
  // No thread is started for nothing: at the exit it would still be starting when the process
  // ends.
  if (anyKeptLocked()) ensureThreadLocked();
  wake_.notify_all();
  const auto settled = [&] {
    for (const auto& [chan, c] : chans_) {
      if (!c.lines.empty() && c.failedRound < round) return false;
    }
    return true;
  };
  done_.wait_until(lock, deadline, settled);
  return !anyKeptLocked();
}

std::vector<KeptLines> InventoryWriter::closeLocked() {
  closed_ = true;
  std::vector<KeptLines> out;
  for (const auto& [chan, c] : chans_) {
    if (c.lines.empty()) continue;
    KeptLines k{chan, {}};
    for (const auto& l : c.lines) k.files.push_back(l.file);
    out.push_back(std::move(k));
  }
  return out;
}

size_t InventoryWriter::kept(const std::string& chan) const {
  std::lock_guard<std::mutex> lock(recMu);
  auto it = chans_.find(chan);
  return it == chans_.end() ? 0 : it->second.lines.size();
}

void InventoryWriter::work() {
  std::unique_lock<std::mutex> lock(recMu);
  while (!stop_) {
    // The channel whose first kept line is the oldest among those due: lines go out in the order
    // they came, a channel that fails waits its turn without holding up the others.
    const auto now = std::chrono::steady_clock::now();
    std::string chan;
    Chan* due = nullptr;
    std::optional<std::chrono::steady_clock::time_point> next;
    if (!closed_) {
      for (auto& [name, c] : chans_) {
        if (c.lines.empty()) continue;
        if (c.retryAt > now) {
          if (!next || c.retryAt < *next) next = c.retryAt;
        } else if (!due || c.lines.front().seq < due->lines.front().seq) {
          due = &c;
          chan = name;
        }
      }
    }
    if (!due) {
      if (next) {
        wake_.wait_until(lock, *next);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    const std::string path = due->lines.front().path;
    const std::string line = due->lines.front().line;
    lock.unlock();
    auto err = appendLine(path, line);
    lock.lock();
    Chan& c = chans_[chan];  // entries are never removed: `due` is still this one
    bool& failed = c.failed;
    const std::string name = log::escapeControl(chan);
    if (err) {
      c.retryAt = std::chrono::steady_clock::now() + retry_;
      c.failedRound = round_;
      if (!failed) {
        failed = true;
        logf(log::BrightRed,
             "🔴 %s : inventaire INÉCRIVABLE (%s) — les segments enregistrés deviennent INVISIBLES au rapatriement",
             name.c_str(), log::escapeControl(*err).c_str());
      }
    } else {
      c.lines.pop_front();
      if (failed && c.lines.empty()) {
        failed = false;
        logf(log::BrightGreen, "%s : inventaire à nouveau écrivable", name.c_str());
      }
    }
    done_.notify_all();
  }
}

InventoryWriter& inventoryWriter() {
  // Never destroyed: its thread may be held in the kernel by a disk that does not answer.
  static InventoryWriter* writer = new InventoryWriter();
  return *writer;
}

void appendInventory(const std::string& dir, const std::string& chan, const SegmentInfo& s) {
  inventoryWriter().post(dir, chan, s);
}

namespace {

// "bytes" among the fields of a segment record, in their order below.
constexpr int kBytesField = 3;

// Adds the segment values of `text`, from `pos` on, to `t`, up to the first one that does not
// decode into a segment record (Invalid) or that the text ends inside of (Incomplete; pos is
// then at its start). Ok: everything was read, pos is the end of the text.
json::Scan addValues(std::string_view text, size_t& pos, Totals& t) {
  for (;;) {
    pos = json::skipSpace(text, pos);
    if (pos == text.size()) return json::Scan::Ok;
    int64_t bytes = 0;
    const json::Scan scan = json::walkObject(text, pos, [&](std::string_view name, json::Kind kind, std::string_view raw) {
      const int field = json::matchField(name, {"file", "start", "end", "bytes", "category"});
      if (field < 0) return true;
      if (field == kBytesField) return json::assignInt64(bytes, kind, raw);
      return kind == json::Kind::String || kind == json::Kind::Null;  // the text itself is not needed
    });
    if (scan != json::Scan::Ok) return scan;
    ++t.segments;
    // Sizes come from outside: a sum beyond 64 bits stays at the largest value.
    if (__builtin_add_overflow(t.bytes, bytes, &t.bytes)) t.bytes = bytes < 0 ? INT64_MIN : INT64_MAX;
  }
}

// Reads the file a chunk at a time, more while a value longer than that is unfinished.
constexpr size_t kChunk = size_t{1} << 20;

// Reads up to `want` bytes at `at` onto the end of `buf`; how many came (0 at the end of the
// file or on an error).
size_t readAt(int fd, off_t at, size_t want, std::string& buf) {
  const size_t have = buf.size();
  buf.resize(have + want);
  ssize_t n;
  do {
    n = ::pread(fd, buf.data() + have, want, at);
  } while (n < 0 && errno == EINTR);
  const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  buf.resize(have + got);
  return got;
}

// The file's last bytes before `end`, InventoryTotals::kTailBytes at most.
std::string tailBefore(int fd, off_t end) {
  const off_t len = std::min<off_t>(end, static_cast<off_t>(InventoryTotals::kTailBytes));
  std::string tail;
  readAt(fd, end - len, static_cast<size_t>(len), tail);
  return tail;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

Totals totalsOfText(std::string_view text) {
  Totals t;
  size_t pos = 0;
  addValues(text, pos, t);
  return t;
}

Totals InventoryTotals::read(const std::string& path) {
  Entry entry;
  if (auto it = next_.find(path); it != next_.end()) {
    entry = it->second;
  } else if (auto old = known_.find(path); old != known_.end()) {
    entry = old->second;
  }
  entry = update(path, entry);
  const Totals t = entry.totals;
  next_[path] = entry;
  return t;
}

void InventoryTotals::endTick() {
  known_ = std::move(next_);
  next_.clear();
}

InventoryTotals::Entry InventoryTotals::update(const std::string& path, Entry entry) {
  // Regular files only (a FIFO planted under the name must not stop the loop); a link is
  // followed, as for any file of the recordings directory.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Entry{};
  // What was read before still holds when it is the same file, no shorter, not written without
  // growing, and its bytes where reading goes on are those read then. An append changes the
  // modification time too, but grows the file and leaves those bytes alone. Otherwise (another
  // file under the name, a truncation refilled, a rewrite in place) it is counted from the start.
  const bool same = entry.seen && entry.dev == st.st_dev && entry.ino == st.st_ino && st.st_size >= entry.size &&
                    (st.st_size > entry.size || sameTime(st.st_mtim, entry.mtime)) &&
                    tailBefore(fd.get(), entry.readTo) == entry.tail;
  if (!same) {
    entry = Entry{};
    entry.seen = true;
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
  }
  entry.size = st.st_size;
  entry.mtime = st.st_mtim;
  // Nothing after a damaged value counts, however the file grows; an unfinished value at the
  // end is parsed again only once more has come.
  if (entry.stopped || entry.readTo == st.st_size) return entry;

  // Up to the size seen above: what is appended meanwhile waits for the next reading, which
  // then finds the file grown.
  std::string buf;
  off_t at = entry.offset;  // file position of buf[0]
  off_t end = at;           // file position after the last byte read
  while (end < st.st_size) {
    // A chunk, or as much again as an unfinished value already holds: a long value is parsed a
    // few times over, not once per chunk.
    const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size - end, std::max(kChunk, buf.size())));
    const size_t got = readAt(fd.get(), end, want, buf);
    if (got == 0) break;  // shorter than it was a moment ago: the next reading sees it so
    end += static_cast<off_t>(got);
    size_t pos = 0;
    if (addValues(buf, pos, entry.totals) == json::Scan::Invalid) {
      entry.stopped = true;
      break;
    }
    // What was read up to pos is counted; an unfinished value waits for more.
    at += static_cast<off_t>(pos);
    buf.erase(0, pos);
  }
  entry.offset = at;
  entry.readTo = end;
  entry.tail = tailBefore(fd.get(), end);
  return entry;
}

Totals channelTotals(const std::string& dir, const std::string& chan) {
  if (!isPlainFileName(chan)) return {};
  InventoryTotals once;
  return once.read(inventoryPath(dir, chan));
}

}  // namespace orvane::rec
