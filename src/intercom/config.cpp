/*
 * Turns the intercom's KEY=VALUE text into a Config. parseConfig cuts the content at newlines,
 * hands each line to kv::parseLine, folds keys to upper case and keeps the last value per key in a
 * map, then fills the record from that map. A number that does not parse or falls outside its
 * range leaves the struct default. List keys are split on commas. loadConfig passes it the bounded
 * file read, and a failed read becomes the empty text and so the defaults.
 */
#include "intercom/config.h"

#include <limits>
#include <map>

#include "common/files.h"
#include "common/kvline.h"
#include "common/numparse.h"

namespace orvane::intercom {

namespace {

// A configuration file beyond this is not a configuration file; it reads as empty.
constexpr size_t kMaxConfigBytes = 1 << 20;
// SRT ports are 16-bit; a larger number would be cut silently by the URI parser.
constexpr int64_t kMaxPort = 65535;

// Pieces are trimmed and empty ones dropped, so "a,,b" and " a, b," both give {"a","b"} and an
// empty value gives an empty list.
std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const std::string_view piece =
        num::trimBlanks(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Only a trailing ":hold" or ":toggle" is taken as the mode. "mic:hold" gives {"mic","hold"},
// while "mic:x" and ":hold" (colon at 0) stay whole with the default toggle.
usbButton parseButton(const std::string& piece) {
  usbButton b{piece, "toggle"};
  const size_t colon = piece.rfind(':');
  if (colon != std::string::npos && colon > 0) {
    const std::string mode = piece.substr(colon + 1);
    if (mode == "hold" || mode == "toggle") b = usbButton{piece.substr(0, colon), mode};
  }
  return b;
}

}  // namespace

Config parseConfig(std::string_view content) {
  std::map<std::string, std::string> kv;  // upper-case key -> last value
  size_t start = 0;
  for (;;) {
    const size_t lf = content.find('\n', start);
    const std::string_view line = content.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (auto e = kv::parseLine(line); e && !e->key.empty()) {
      std::string key = e->key;
      // ASCII-only upper-casing that ignores the locale, so "port" and "PORT" share one key and
      // the later line wins.
      for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      kv[key] = e->value;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }

  Config c;
  auto text = [&](const char* key) -> std::string {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
  };
  auto number = [&](const char* key, int64_t min, int64_t max, int64_t& field) {
    auto it = kv.find(key);
    if (it == kv.end()) return;
    if (auto v = num::parseDecimalInt64(it->second); v && *v >= min && *v <= max) field = *v;
  };
  c.Pcr = text("PCR");
  c.Pud = text("PUD");
  c.Audio = text("AUDIO");
  number("LOCK_TIMEOUT", 0, std::numeric_limits<int64_t>::max(), c.LockTimeout);
  number("PORT", 1, kMaxPort, c.Port);
  number("LATENCY", 0, std::numeric_limits<int64_t>::max(), c.Latency);
  c.Listen = splitList(text("LISTEN"));
  c.Talk = splitList(text("TALK"));
  for (const std::string& piece : splitList(text("BUTTONS"))) c.Buttons.push_back(parseButton(piece));
  return c;
}

Config loadConfig(const std::string& path) {
  return parseConfig(readSmallFile(path, kMaxConfigBytes, /*followLink=*/true).value_or(std::string()));
}

// int64 max divided by 1e9 is the largest whole second count that still fits in nanoseconds.
// Counts beyond it saturate instead of overflowing inside the conversion.
std::chrono::nanoseconds lockTimeoutDuration(int64_t seconds) {
  constexpr int64_t maxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  constexpr int64_t minSeconds = std::numeric_limits<int64_t>::min() / 1'000'000'000;
  if (seconds > maxSeconds) return std::chrono::nanoseconds::max();
  if (seconds < minSeconds) return std::chrono::nanoseconds::min();
  return std::chrono::seconds(seconds);
}

}  // namespace orvane::intercom
