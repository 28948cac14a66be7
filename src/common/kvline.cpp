#include "common/kvline.h"

#include "common/numparse.h"

namespace orvane::kv {

namespace {
bool isQuote(char c) { return c == '"' || c == '\''; }
}  // namespace

std::optional<Entry> parseLine(std::string_view line) {
  line = num::trimBlanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;

  Entry entry;
  const std::string_view key = num::trimBlanks(line.substr(0, eq));
  entry.key.reserve(key.size());
  for (char c : key) entry.key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

  // Quotes are not paired: any run of either kind goes from each end, so blanks that stood
  // inside them are kept.
  std::string_view value = num::trimBlanks(line.substr(eq + 1));
  while (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
  while (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
  entry.value.assign(value);
  return entry;
}

}  // namespace orvane::kv
