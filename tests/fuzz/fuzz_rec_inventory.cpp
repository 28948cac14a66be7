// The inventory as read back every second for the totals. The first byte splits the input: the
// text before it is an inventory of unknown state, the rest becomes a segment record that the
// recorder itself appends. Its line always counts, whatever came before a line end. The whole
// input also grows a file in three pieces, read by the running totals after each.
#include <fcntl.h>
#include <unistd.h>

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

// The inventory as it grows: read once a second, the running totals after each appended piece
// equal a whole reading of what the file holds by then, wherever the pieces end.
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
    const Totals got = running.read(path);
    running.endTick();
    const Totals whole = totalsOfText(all.substr(0, done));
    if (got.segments != whole.segments || got.bytes != whole.bytes) __builtin_trap();
  }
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
