#include "rec/inventory.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/files.h"
#include "common/format.h"
#include "common/json.h"
#include "common/log.h"
#include "rec/jsonfields.h"

namespace orvane::rec {

std::mutex recMu;

namespace {

constexpr size_t kMaxInventoryBytes = size_t{256} << 20;

// Channel name -> whether the last append to its inventory failed. Guarded by recMu.
std::map<std::string, bool> inventoryWriteFailed;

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
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return sysErrorText("open", path, errno);
  // Where the line starts: a failed write is cut back to here, so the lines read back later
  // never meet half a line.
  struct stat st {};
  const bool haveSize = ::fstat(fd.get(), &st) == 0;
  size_t done = 0;
  if (const int err = writeAll(fd.get(), line, &done)) {
    if (done > 0 && haveSize) {
      [[maybe_unused]] int rc = ::ftruncate(fd.get(), st.st_size);
    }
    return sysErrorText("write", path, err);
  }
  fd.close();  // an error from the close is ignored: the line was written
  return std::nullopt;
}

void appendInventory(const std::string& dir, const std::string& chan, const SegmentInfo& s) {
  const std::string line = inventoryLine(s);
  const std::string path = inventoryPath(dir, chan);
  std::lock_guard<std::mutex> lock(recMu);
  auto err = appendLine(path, line);
  bool& failed = inventoryWriteFailed[chan];
  const std::string name = log::escapeControl(chan);
  if (err) {
    if (!failed) {
      failed = true;
      logf(log::BrightRed,
           "🔴 %s : inventaire INÉCRIVABLE (%s) — les segments enregistrés deviennent INVISIBLES au rapatriement",
           name.c_str(), log::escapeControl(*err).c_str());
    }
  } else if (failed) {
    failed = false;
    logf(log::BrightGreen, "%s : inventaire à nouveau écrivable", name.c_str());
  }
}

Totals totalsOfText(std::string_view text) {
  Totals t;
  std::istringstream in{std::string(text)};
  for (;;) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) break;
    nlohmann::ordered_json v;
    try {
      in >> v;
    } catch (const nlohmann::json::exception&) {
      break;
    }
    if (!v.is_object()) break;
    bool ok = true;
    for (const char* key : {"file", "start", "end", "category"}) {
      const auto* m = findMember(v, key);
      if (m && !m->is_null() && !m->is_string()) ok = false;
    }
    int64_t bytes = 0;
    if (const auto* b = findMember(v, "bytes"); b && !b->is_null()) {
      if (b->is_number_integer() && !b->is_number_unsigned()) {
        bytes = b->get<int64_t>();
      } else if (b->is_number_unsigned() && b->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        bytes = static_cast<int64_t>(b->get<uint64_t>());
      } else {
        ok = false;  // text, fraction, or beyond 64 bits
      }
    }
    if (!ok) break;
    ++t.segments;
    // Sizes come from outside: a sum beyond 64 bits stays at the largest value.
    if (__builtin_add_overflow(t.bytes, bytes, &t.bytes)) t.bytes = bytes < 0 ? INT64_MIN : INT64_MAX;
  }
  return t;
}

Totals channelTotals(const std::string& dir, const std::string& chan) {
  if (!isPlainFileName(chan)) return {};
  // Regular files only (a FIFO planted under the name must not stop the loop); the bound is far
  // above years of lines.
  auto text = readSmallFile(inventoryPath(dir, chan), kMaxInventoryBytes, /*followLinks=*/true);
  return text ? totalsOfText(*text) : Totals{};
}

}  // namespace orvane::rec
