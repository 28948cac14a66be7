#include "common/soundcard.h"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvane {

namespace {

struct DirClose {
  void operator()(GDir* d) const { g_dir_close(d); }
};
struct CharFree {
  void operator()(char* p) const { free(p); }
};

// The device of the control node that `path` finally leads to (through every link, relative
// targets taken from the link's directory), or nothing for a dangling link, a loop, a
// permission error or any other node.
std::string deviceOfLink(const std::string& path) {
  std::unique_ptr<char, CharFree> resolved(realpath(path.c_str(), nullptr));
  if (!resolved) return {};
  const auto m = reControlC().search(lastPathElement(resolved.get()));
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

std::vector<std::string> sortedDirEntries(const std::string& dir) {
  std::vector<std::string> paths;
  std::unique_ptr<GDir, DirClose> d(g_dir_open(dir.c_str(), 0, nullptr));
  if (!d) return paths;
  while (const char* name = g_dir_read_name(d.get())) paths.push_back(dir + "/" + name);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string_view lastPathElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

const Pattern& reControlC() {
  static std::once_flag once;
  static const Pattern* pattern = nullptr;
  std::call_once(once, [] { pattern = new Pattern(R"(^controlC(\d+))"); });
  return *pattern;
}

std::string exactControlCard(std::string_view name) {
  const auto m = reControlC().search(name);
  if (!m || !(*m)[0] || !(*m)[1] || (*m)[0]->size() != name.size()) return {};
  return *(*m)[1];
}

std::string AlsaFromByPath(const std::string& prefix, const std::string& root) {
  for (const std::string& path : sortedDirEntries(root + "/dev/snd/by-path")) {
    const std::string_view name = lastPathElement(path);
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
  for (const std::string& path : sortedDirEntries(root + "/dev/snd/by-id")) {
    if (lowerCase(lastPathElement(path)).find(lowNeedle) == std::string::npos) continue;
    if (std::string dev = deviceOfLink(path); !dev.empty()) return dev;
  }
  return {};
}

}  // namespace orvane
