// The inventory as read back every second for the totals. The first byte splits the input: the
// text before it is an inventory of unknown state, the rest becomes a segment record that the
// recorder itself appends. Its line always counts, whatever came before a line end. The whole
// input also grows a file in three pieces, read by the running totals after each, and then
// rewrites it in place three ways (same size with a new modification time, same size changed in
// its last bytes only, truncated and refilled larger), read after each too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "rec/inventory.h"

using namespace orvane::rec;

namespace {

// Lines written by the recorder always decode, one segment each, with their size.
void checkOwnLines(std::string_view raw) {
  SegmentInfo s;
  const size_t q = raw.size() / 4;
  s.File.assign(raw.substr(0, q));
  s.Start.assign(raw.substr(q, q));
  s.End.assign(raw.substr(2 * q, q));
  s.Category.assign(raw.substr(3 * q));
  int64_t bytes = 0;
  std::memcpy(&bytes, raw.data(), raw.size() < sizeof bytes ? raw.size() : sizeof bytes);
  s.Bytes = bytes;
  const std::string line = inventoryLine(s);
  if (line.empty() || line.back() != '\n') __builtin_trap();
  if (line.find('\n') != line.size() - 1) __builtin_trap();  // one line, whatever the names hold
  const Totals one = totalsOfText(line);
  if (one.segments != 1 || one.bytes != s.Bytes) __builtin_trap();
  const Totals two = totalsOfText(line + line);
  if (two.segments != 2) __builtin_trap();
}

// The file's modification time, or none.
bool mtimeOf(const std::string& path, timespec& t) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  t = st.st_mtim;
  return true;
}

// Writes `text` at the start of the file in place (same inode; with O_TRUNC nothing of the old
// content stays, otherwise what lies beyond it does) and sets its modification time to `when`,
// so that what a reading may notice does not depend on the file system's timestamp tick.
bool writeInPlace(const std::string& path, std::string_view text, int flags, const timespec& when) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  const timespec both[2] = {when, when};
  const bool ok = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                  ::futimens(fd, both) == 0;
  ::close(fd);
  return ok;
}

// The running totals after a reading equal a whole reading of `content`, which the file holds.
void expectWhole(InventoryTotals& running, const std::string& path, std::string_view content) {
  const Totals got = running.read(path);
  running.endTick();
  const Totals whole = totalsOfText(content);
  if (got.segments != whole.segments || got.bytes != whole.bytes) __builtin_trap();
}

// The inventory as it grows: read once a second, the running totals after each appended piece
// equal a whole reading of what the file holds by then, wherever the pieces end. Then the file
// is rewritten in place in the ways a reading must notice, and the totals still equal a whole
// reading.
void checkRunningTotals(std::string_view all) {
  static const std::string path = "/tmp/orvane-fuzz-inventory-" + std::to_string(::getpid());
  ::unlink(path.c_str());
  InventoryTotals running;
  const size_t cuts[] = {all.size() / 3, (all.size() * 2) / 3, all.size()};
  size_t done = 0;
  for (size_t cut : cuts) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string_view piece = all.substr(done, cut - done);
    const bool ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    ::close(fd);
    if (!ok) return;
    done = cut;
    expectWhole(running, path, all.substr(0, done));
  }

  // The same size and the same last bytes, the bytes before them in another order, a new
  // modification time.
  timespec t{};
  if (!mtimeOf(path, t)) return;
  const size_t kept = std::min(all.size(), InventoryTotals::kTailBytes);
  const std::string_view before = all.substr(0, all.size() - kept);
  std::string now = std::string(before.substr(before.size() / 2)) + std::string(before.substr(0, before.size() / 2)) +
                    std::string(all.substr(before.size()));
  t.tv_sec += 1;
  if (!writeInPlace(path, now, 0, t)) return;
  expectWhole(running, path, now);

  // The same size and modification time, only the last bytes changed: they are the input's first
  // ones.
  const size_t last = std::min(now.size(), InventoryTotals::kTailBytes);
  now.replace(now.size() - last, last, all.substr(0, last));
  if (!writeInPlace(path, now, 0, t)) return;
  expectWhole(running, path, now);

  // Truncated and refilled larger, the modification time kept: no byte of what was there stays
  // where it was (a byte equal to the old one becomes white space), so wherever the last reading
  // ended, the bytes before that end differ.
  std::string refill = std::string(all.substr(cuts[1])) + std::string(all.substr(0, cuts[1])) + "\n";
  for (size_t i = 0; i < now.size(); ++i) {
    if (refill[i] == now[i]) refill[i] = now[i] == ' ' ? '\n' : ' ';
  }
  if (!writeInPlace(path, refill, O_TRUNC, t)) return;
  expectWhole(running, path, refill);
  ::unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const Totals t = totalsOfText(all);
  // Every counted record is an object of its own: never more records than opening braces.
  size_t braces = 0;
  for (char c : all) braces += c == '{';
  if (t.segments < 0 || static_cast<size_t>(t.segments) > braces) __builtin_trap();
  if (size > 0) checkOwnLines(all.substr(1));
  checkRunningTotals(all);
  return 0;
}
