#include "transmit/audio.h"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace orvane::transmit {

namespace {

struct DirClose {
  void operator()(GDir* d) const { g_dir_close(d); }
};
struct CharFree {
  void operator()(char* p) const { free(p); }
};

// Every entry of `dir` (dot-names included) as a full path, in ascending byte order; an
// unreadable directory gives nothing.
std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> paths;
  std::unique_ptr<GDir, DirClose> d(g_dir_open(dir.c_str(), 0, nullptr));
  if (!d) return paths;
  while (const char* name = g_dir_read_name(d.get())) paths.push_back(dir + "/" + name);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string_view lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// The device of the control node that `path` finally leads to (through every link, relative
// targets taken from the link's directory), or nothing for a dangling link, a loop, a
// permission error or any other node.
std::string deviceOfLink(const std::string& path) {
  std::unique_ptr<char, CharFree> resolved(realpath(path.c_str(), nullptr));
  if (!resolved) return {};
  const auto m = reControlC().search(lastElement(resolved.get()));
  if (!m || !(*m)[1]) return {};
  return "hw:" + *(*m)[1] + ",0";
}

// Lower case letter by letter (simple Unicode mapping); bytes that are not UTF-8 become U+FFFD
// first so that they never match a letter by accident.
std::string lowerCase(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                  &g_free);
  std::string out;
  for (const gchar* p = valid.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    gchar buf[8];
    const gint n = g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(p)), buf);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::string AlsaFromByPath(const std::string& prefix, const std::string& root) {
  for (const std::string& path : sortedEntries(root + "/dev/snd/by-path")) {
    const std::string_view name = lastElement(path);
    // The USB 2 and USB 3 alias links name the same card a second time under another bus
    // position; only the plain position is a stable answer.
    if (name.find("usbv2-") != std::string_view::npos || name.find("usbv3-") != std::string_view::npos) continue;
    if (!name.starts_with(prefix)) continue;
    if (std::string dev = deviceOfLink(path); !dev.empty()) return dev;
  }
  return {};
}

std::string AlsaFromByID(const std::string& needle, const std::string& root) {
  const std::string lowNeedle = lowerCase(needle);
  for (const std::string& path : sortedEntries(root + "/dev/snd/by-id")) {
    if (lowerCase(lastElement(path)).find(lowNeedle) == std::string::npos) continue;
    if (std::string dev = deviceOfLink(path); !dev.empty()) return dev;
  }
  return {};
}

std::string resolveAudio(const std::string& videoByPath, const std::string& spec, const std::string& root) {
  const std::string_view s = spec;
  if (s.empty() || s == "none") return {};
  if (s.starts_with("id:")) return AlsaFromByID(std::string(s.substr(3)), root);
  if (s.starts_with("path:")) return AlsaFromByPath(std::string(s.substr(5)), root);
  if (s != "auto") return spec;
  // The camera's own microphone: the sound interface on the same USB port. The colon after
  // the port keeps port 0:2 from also taking 0:21 or a hub behind 0:2.
  const auto m = reUsbPort().search(lastElement(videoByPath));
  if (!m || !(*m)[1]) return {};
  return AlsaFromByPath(*(*m)[1] + ":", root);
}

}  // namespace orvane::transmit
