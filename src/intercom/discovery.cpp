/*
 * Finds the duplex headset by walking /dev/snd/by-id under a root prefix. Each link is resolved to
 * its control node's card and kept only when that card has both capture and playback PCM nodes; in
 * automatic mode it is also skipped when a transmitter file claims it. The first card left becomes
 * "hw:N,0", and its by-id name supplies the prefix for the event and hidraw nodes. Outside text
 * goes through globEscape before reaching glob.
 */
#include "intercom/discovery.h"

#include <glob.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/numparse.h"
#include "common/soundcard.h"

namespace orvane::intercom {

namespace {

// A transmitter file is a few lines; anything bigger is not read.
constexpr size_t kMaxTransmitterFileBytes = 256 * 1024;

// Strips any run of quotes at each end, paired or not: "'x'" and "\"x" both give x.
std::string stripQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return std::string(s);
}

// readlink does not terminate its text, and a result that fills the whole buffer may be cut off,
// so it is refused.
std::optional<std::string> readLink(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

// A failed or matchless glob leaves the list empty; globfree still runs on the zero-initialised
// glob_t.
std::vector<std::string> globSorted(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);  // glob() sorts in the C collation of these names (byte order under LC_COLLATE=C)
  // std::string comparison is bytewise, so this order holds whatever the locale's collation.
  std::sort(out.begin(), out.end());
  return out;
}

// Backslash-escapes the glob metacharacters and the backslash itself: "a*b" becomes "a\*b".
std::string globEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::set<std::string> claimedCards(const std::string& root) {
  std::set<std::string> claimed;
  for (const std::string& file : globSorted(globEscape(root) + "/etc/zelv-transmit/cam*.env")) {
    // Only regular files, read up to a bound: a FIFO or a huge file must not stall the pass.
    const std::string content =
        readSmallFile(file, kMaxTransmitterFileBytes, /*followLink=*/true).value_or(std::string());
    // Lines are trimmed before the prefix test, so indented AUDIO lines count. A line whose device
    // cannot be resolved adds nothing.
    size_t start = 0;
    for (;;) {
      const size_t lf = content.find('\n', start);
      const std::string_view line = num::trimBlanks(std::string_view(content).substr(
          start, lf == std::string::npos ? std::string_view::npos : lf - start));
      std::string dev;
      if (line.starts_with("AUDIO=id:")) {
        dev = AlsaFromByID(stripQuotes(line.substr(9)), root);
      } else if (line.starts_with("AUDIO=path:")) {
        dev = AlsaFromByPath(stripQuotes(line.substr(11)), root);
      }
      if (!dev.empty()) claimed.insert(dev);
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  }
  return claimed;
}

Duplex resolveDuplex(const std::string& spec, const std::string& root) {
  const bool automatic = spec.empty() || spec == "auto";
  // An "id:" prefix is dropped; any other explicit text is searched for whole.
  const std::string serial = spec.starts_with("id:") ? spec.substr(3) : spec;
  // Claims are read only in automatic mode, because an explicit selector may take a claimed card.
  const std::set<std::string> claimed = automatic ? claimedCards(root) : std::set<std::string>{};
  const std::string byId = root + "/dev/snd/by-id";
  const std::string snd = globEscape(root) + "/dev/snd/pcmC";
  const std::string input = globEscape(root) + "/dev/input/by-id/";

  for (const std::string& path : sortedDirEntries(byId)) {
    const std::string name(lastPathElement(path));
    if (!automatic && name.find(serial) == std::string::npos) continue;
    const auto target = readLink(byId + "/" + name);
    if (!target) continue;
    // Only a link to a control node names a card; anything else could smuggle pattern text.
    const std::string card = exactControlCard(lastPathElement(*target));
    if (card.empty()) continue;
    // The trailing c and p are the capture and playback PCM nodes of the card. A card lacking
    // either is not duplex.
    if (globSorted(snd + card + "D*c").empty() || globSorted(snd + card + "D*p").empty()) continue;
    const std::string dev = "hw:" + card + ",0";
    if (automatic && claimed.count(dev) != 0) continue;

    // The name minus its last "-" part is the base searched for in the input nodes: "usb-X-00"
    // gives "usb-X". A name with no dash, or whose only dash comes first, is used whole.
    const size_t dash = name.rfind('-');
    const std::string base = dash != std::string::npos && dash > 0 ? name.substr(0, dash) : name;
    Duplex d;
    d.alsaDev = dev;
    if (auto ev = globSorted(input + globEscape(base) + "*event*"); !ev.empty()) d.eventDev = ev.front();
    if (auto hr = globSorted(input + globEscape(base) + "*hidraw*"); !hr.empty()) d.hidrawDev = hr.front();
    return d;
  }
  return {};
}

std::string alsaCard(const std::string& alsaDev) {
  if (!alsaDev.starts_with("hw:")) return {};
  const std::string rest = alsaDev.substr(3);
  const size_t comma = rest.find(',');
  if (comma != std::string::npos && comma > 0) return rest.substr(0, comma);
  return rest;
}

}  // namespace orvane::intercom
