// The inventory as read back every second for the totals. The first byte splits the input: the
// text before it is an inventory of unknown state, the rest becomes a segment record that the
// recorder itself appends. Its line always counts, whatever came before a line end.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const Totals t = totalsOfText(all);
  // Every counted record is an object of its own: never more records than opening braces.
  size_t braces = 0;
  for (char c : all) braces += c == '{';
  if (t.segments < 0 || static_cast<size_t>(t.segments) > braces) __builtin_trap();
  if (size > 0) checkOwnLines(all.substr(1));
  return 0;
}
