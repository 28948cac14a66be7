#include "rec/config.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

#include "common/files.h"
#include "common/jsonwalk.h"
#include "common/kvline.h"
#include "common/numparse.h"

namespace orvane::rec {

namespace {

// Bounds on what the recorder reads each second: a configuration or request file beyond these
// is not a configuration or a request, and must not cost the loop its second.
constexpr size_t kMaxConfigBytes = 1 << 20;
constexpr size_t kMaxRequestBytes = 64 * 1024;

// The largest segment length whose nanoseconds still fit the segmenter's guint64 property.
constexpr int64_t kMaxSegmentSeconds =
    static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / 1000000000ULL);

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};

}  // namespace

Config parseConfig(std::string_view text) {
  std::map<std::string, std::string> values;  // lower-case key -> last value
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    if (auto e = kv::parseLine(text.substr(pos, nl - pos)); e && !e->key.empty()) {
      values[e->key] = e->value;
    }
    pos = nl + 1;
  }

  Config cfg;
  if (auto it = values.find("dir"); it != values.end() && !it->second.empty()) cfg.Dir = it->second;
  if (auto it = values.find("segment_seconds"); it != values.end()) {
    auto v = num::parseDecimalInt64(it->second);
    if (v && *v >= 10 && *v <= kMaxSegmentSeconds) cfg.SegmentSeconds = *v;
  }
  if (auto it = values.find("stop_free_gb"); it != values.end()) {
    auto v = num::parseNumber(it->second);
    if (v && !std::isnan(*v) && *v >= 1.0) cfg.StopFreeGb = *v;
  }
  if (auto it = values.find("latency"); it != values.end()) {
    auto v = num::parseDecimalInt64(it->second);
    if (v && *v >= 0) cfg.Latency = *v;
  }
  return cfg;
}

Config loadConfig(const std::string& path) {
  // The file may be a link (deployments often link /etc files), but never a FIFO or a huge file.
  auto text = readSmallFile(path, kMaxConfigBytes, /*followLinks=*/true);
  return parseConfig(text ? *text : std::string());
}

std::optional<RecWant> parseRequest(std::string_view content) {
  content = num::trimBlanks(content);
  RecWant want;
  if (!content.empty() && content.front() == '{') {
    // Members in turn, as a standard decoder fills a record: the last one for a field wins and
    // null leaves the field as it was.
    const auto member = [&want](std::string_view name, json::Kind kind, std::string_view raw) {
      switch (json::matchField(name, {"mode", "audio", "take"})) {
        case 0: return json::assignString(want.Mode, kind, raw);
        case 1: return json::assignBool(want.Audio, kind, raw);
        case 2: return json::assignString(want.Take, kind, raw);
        default: return true;
      }
    };
    if (json::walkWholeObject(content, member) != json::Scan::Ok) return std::nullopt;
  } else {
    want.Mode.assign(content);
  }
  if (want.Mode != "project" && want.Mode != "coupure") return std::nullopt;
  return want;
}

std::optional<std::string> channelOfRequestFile(std::string_view fileName) {
  constexpr std::string_view ext = ".rec";
  if (fileName.size() < ext.size() || fileName.substr(fileName.size() - ext.size()) != ext) return std::nullopt;
  return std::string(fileName.substr(0, fileName.size() - ext.size()));
}

std::map<std::string, RecWant> wantedModes(const std::string& dir) {
  std::map<std::string, RecWant> out;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return out;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    auto chan = channelOfRequestFile(name);
    if (!chan) continue;
    auto content = readSmallFile(dir + "/" + name, kMaxRequestBytes);
    if (!content) continue;
    if (auto want = parseRequest(*content)) out[*chan] = std::move(*want);
  }
  return out;
}

int64_t localPortOf(std::string_view chan) {
  if (chan.substr(0, 3) == "cam") chan.remove_prefix(3);
  auto n = num::parseDecimalInt64(chan);
  if (!n || *n <= 0 || *n > 65535 - 9000) return 0;
  return 9000 + *n;
}

bool stateDirUsable(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

}  // namespace orvane::rec
