#pragma once
// The KEY=VALUE line rules shared by the three configuration files. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::kv {

struct Entry {
  std::string key;    // trimmed and lower-cased (ASCII)
  std::string value;  // trimmed, then stripped of every '"' and '\'' at both ends
};

// One line (without its line end): trims blanks; skips empty lines, lines whose first
// character is '#', and lines without '='; splits at the first '='. An empty key (a line
// that begins with '=') comes back as an entry with an empty key: callers ignore it.
std::optional<Entry> parseLine(std::string_view line);

}  // namespace orvane::kv
