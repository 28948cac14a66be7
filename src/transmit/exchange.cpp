#include "transmit/exchange.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/files.h"
#include "common/format.h"
#include "common/json.h"
#include "common/numparse.h"

namespace orvane::transmit {

namespace {

std::string sysError(const char* op, const std::string& path, int err) {
  return strprintf("%s %s: %s", op, path.c_str(), g_strerror(err));
}

bool isPtzBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of s that is a decimal number (sign, digits, fraction, exponent),
// 0 when s does not start with one. An "e" not followed by digits is not part of the number.
size_t numberPrefix(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

}  // namespace

std::string abrDir() {
  const char* v = std::getenv("ZELV_ABR_DIR");
  if (v != nullptr && *v != '\0') return v;
  return DefaultAbrDir;
}

std::variant<ExchangePaths, std::string> setupExchange(const std::string& dir, const std::string& chan) {
  if (!isPlainFileName(chan)) {
    return strprintf("channel name \"%s\" is not a plain file name", chan.c_str());
  }
  const std::string clean = cleanPath(dir);

  struct stat st {};
  if (::lstat(clean.c_str(), &st) != 0) {
    if (errno != ENOENT) return sysError("lstat", clean, errno);
    if (g_mkdir_with_parents(clean.c_str(), 0777) != 0) return sysError("mkdir", clean, errno);
    // Looked at again: whatever stands there now is what the files will go into.
    if (::lstat(clean.c_str(), &st) != 0) return sysError("lstat", clean, errno);
  }
  if (S_ISLNK(st.st_mode)) return clean + " is a symbolic link, not a directory";
  if (!S_ISDIR(st.st_mode)) return clean + " is not a directory";
  // Whoever made it first (the rate controller, another transmitter) owns it: the directory is
  // shared by design, and each file in it is opened with its own safe form.

  const std::string base = clean + "/" + chan;
  return ExchangePaths{cleanPath(base + ".stat"), cleanPath(base + ".target"),
                       cleanPath(base + ".gain"), cleanPath(base + ".ptz")};
}

std::optional<std::string> writeTelemetryFile(const std::string& statPath, std::string_view bytes) {
  return replaceFileAtomic(statPath, bytes);
}

void removeExchangeFiles(const ExchangePaths& p) {
  if (!p.stat.empty()) ::unlink(p.stat.c_str());
  if (!p.target.empty()) ::unlink(p.target.c_str());
  if (!p.stat.empty()) ::unlink((p.stat + ".tmp").c_str());
}

namespace {

// The published form of the sample's non-integer numbers, in key order.
struct PublishedNumbers {
  double encKbps, peerDownS, rttMs, ts, weight, wireKbps;
};

PublishedNumbers published(const Telemetry& t) {
  // "+ 0.0" turns a rounded -0 into 0.
  const auto whole = [](double v) { return num::roundHalfAway(v) + 0.0; };
  return {whole(t.encKbps), whole(t.peerDownS), whole(t.rttMs * 100) / 100, t.ts, t.weight, whole(t.wireKbps)};
}

}  // namespace

std::string nonFiniteTelemetry(const Telemetry& t) {
  const PublishedNumbers p = published(t);
  const std::pair<const char*, double> fields[] = {{"enc_kbps", p.encKbps}, {"peer_down_s", p.peerDownS},
                                                   {"rtt_ms", p.rttMs},     {"ts", p.ts},
                                                   {"weight", p.weight},    {"wire_kbps", p.wireKbps}};
  for (const auto& [key, value] : fields) {
    if (!std::isfinite(value)) return strprintf("%s=%g", key, value);
  }
  return {};
}

std::optional<std::string> encodeTelemetry(const Telemetry& t) {
  // Counters arrive as doubles from the statistics structure; a value without an integer form
  // publishes 0 rather than failing the whole sample.
  const auto counter = [](double v) { return num::truncToInt64(v).value_or(0); };
  const PublishedNumbers p = published(t);

  json::Writer w;
  w.beginObject();
  w.key("capture");
  w.string(t.capture);
  w.key("cur_kbps");
  w.integer(t.curKbps);
  w.key("dropped");
  w.integer(counter(t.dropped));
  w.key("enc_kbps");
  w.number(p.encKbps);
  w.key("max_kbps");
  w.integer(t.maxKbps);
  w.key("min_kbps");
  w.integer(t.minKbps);
  w.key("nack");
  w.integer(counter(t.nack));
  w.key("peer_down_s");
  w.number(p.peerDownS);
  w.key("retrans");
  w.integer(counter(t.retrans));
  w.key("rtt_ms");
  w.number(p.rttMs);
  w.key("streamid");
  w.string(t.streamid);
  w.key("ts");
  w.number(p.ts);
  w.key("weight");
  w.number(p.weight);
  w.key("wire_kbps");
  w.number(p.wireKbps);
  w.endObject();
  if (!w.ok()) return std::nullopt;
  return w.text();
}

int64_t clampTarget(double target, int64_t floor, int64_t ceiling) {
  int64_t v = 0;
  if (const auto t = num::truncToInt64(target)) {
    v = *t;
  } else if (std::isnan(target) || target < 0) {
    v = floor;
  } else {
    v = ceiling;
  }
  if (v < floor) v = floor;
  if (v > ceiling) v = ceiling;
  return v;
}

std::optional<double> parseTargetText(std::string_view text) {
  return num::parseNumber(num::trimBlanks(text));
}

std::optional<double> parseGainText(std::string_view text) {
  const auto v = parseTargetText(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

double gainFactor(double db) {
  if (std::isnan(db)) return 1.0;
  const double f = std::pow(10.0, db / 20.0);
  if (f > VolumeMax) return VolumeMax;
  if (f < 0) return 0;  // cannot happen for a power of 10; kept for the range's sake
  return f;
}

double appliedGainDb(double db) {
  if (std::pow(10.0, db / 20.0) > VolumeMax) return 20.0 * std::log10(VolumeMax);
  return db;
}

std::string gainLine(double db) {
  return strprintf("gain micro %.1f dB appliqué à chaud", appliedGainDb(db));
}

std::optional<Ptz> parsePtzText(std::string_view s) {
  double v[3] = {0, 0, 0};
  size_t i = 0;
  while (i < s.size() && isPtzBlank(s[i])) ++i;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // One or more blanks between two numbers; anything else (a comma, a line end, a
      // letter glued to the number before) ends the reading.
      if (i >= s.size() || !isPtzBlank(s[i])) return std::nullopt;
      while (i < s.size() && isPtzBlank(s[i])) ++i;
    }
    const size_t n = numberPrefix(s.substr(i));
    if (n == 0) return std::nullopt;
    const auto x = num::parseNumber(s.substr(i, n));
    if (!x || !std::isfinite(*x)) return std::nullopt;
    v[k] = *x;
    i += n;
  }
  return Ptz{v[0], v[1], v[2]};
}

eptz::Margins framingMargins(int64_t cw, int64_t ch, const Ptz& p) {
  eptz::Margins m = eptz::Crop(cw, ch, p.pan, p.tilt, p.zoom);
  // Keeps the window at least `least` wide along one axis, moving the margins only as much as
  // needed and never below zero.
  const auto widen = [](int64_t size, int64_t& before, int64_t& after) {
    constexpr int64_t least = 2;
    if (size < least) return;
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    int64_t window = size - before - after;
    if (window >= least && window <= size) return;
    window = std::min<int64_t>(std::max<int64_t>(window, least), size);
    if (before > size - window) before = size - window;
    after = size - window - before;
  };
  widen(cw, m.l, m.r);
  widen(ch, m.t, m.b);
  return m;
}

std::string framingLine(int64_t cw, int64_t ch, const eptz::Margins& m, const Ptz& p) {
  return strprintf("cadrage virtuel %lldx%lld+%lld+%lld (pan %.0f tilt %.0f zoom %.0f)",
                   static_cast<long long>(cw - m.l - m.r), static_cast<long long>(ch - m.t - m.b),
                   static_cast<long long>(m.l), static_cast<long long>(m.t), p.pan, p.tilt, p.zoom);
}

}  // namespace orvane::transmit
