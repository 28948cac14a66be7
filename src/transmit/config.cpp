// The transmitter's configuration: defaults, the key table of the KEY=VALUE file, the file
// reader, the command-line options and the check of the values that go into pipeline text.
#include "transmit/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/format.h"
#include "common/hostcheck.h"
#include "common/kvline.h"
#include "common/numparse.h"
#include "common/options.h"

namespace orvane::transmit {

namespace {

// The value as it appears in an error message: quoted, with quotes, backslashes and control
// bytes escaped so that a stray byte of the file cannot garble the terminal or the journal.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += strprintf("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> toInteger(const std::string& value, int64_t& field) {
  if (auto v = num::parseDecimalInt64(value)) {
    field = *v;
    return std::nullopt;
  }
  if (value.empty()) return std::string("valeur vide : entier décimal attendu");
  // Tell an out-of-range number apart from a malformed one: the fix is not the same.
  std::string_view digits = value;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  bool allDigits = !digits.empty();
  for (char c : digits) allDigits = allDigits && isAsciiDigit(c);
  if (allDigits) return quoted(value) + " : hors de la plage des entiers 64 bits";
  return quoted(value) + " : entier décimal attendu (chiffres, signe facultatif)";
}

std::optional<std::string> toNumber(const std::string& value, double& field) {
  if (auto v = num::parseNumber(value)) {
    field = *v;
    return std::nullopt;
  }
  if (value.empty()) return std::string("valeur vide : nombre attendu");
  if (value.find(',') != std::string::npos)
    return quoted(value) + " : nombre attendu (virgule décimale refusée, écrire un point)";
  return quoted(value) + " : nombre décimal attendu";
}

bool toBoolean(const std::string& value) {
  if (value == "1") return true;
  if (value.size() != 4) return false;
  static constexpr char kTrue[] = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

using Field = std::variant<std::string Config::*, int64_t Config::*, double Config::*, bool Config::*>;

struct KeyEntry {
  std::string_view key;
  Field field;
};

// The file keys: text, integer (decimal only), number, boolean by the type of the field.
constexpr KeyEntry kKeys[] = {
    {"device", &Config::Device},
    {"host", &Config::Host},
    {"port", &Config::Port},
    {"streamid", &Config::StreamID},
    {"bitrate", &Config::Bitrate},
    {"width", &Config::Width},
    {"height", &Config::Height},
    {"fps", &Config::FPS},
    {"gop", &Config::GOP},
    {"latency", &Config::Latency},
    {"format", &Config::Format},
    {"audio", &Config::Audio},
    {"audio_codec", &Config::AudioCodec},
    {"audio_bitrate", &Config::AudioBitrate},
    {"audio_gain", &Config::AudioGainDb},
    {"monitor_port", &Config::MonitorPort},
    {"eptz", &Config::Eptz},
    {"capture_width", &Config::CaptureWidth},
    {"capture_height", &Config::CaptureHeight},
    {"ptz_pan", &Config::PtzPan},
    {"ptz_tilt", &Config::PtzTilt},
    {"ptz_zoom", &Config::PtzZoom},
    {"cpb_size", &Config::CPBSize},
    {"mux_latency", &Config::MuxLatency},
    {"stall_timeout", &Config::StallTimeout},
    {"start_timeout", &Config::StartTimeout},
    {"rebuild_delay", &Config::RebuildDelay},
    {"stats_interval", &Config::StatsInterval},
    {"peer_timeout", &Config::PeerTimeout},
    {"chan", &Config::Chan},
    {"bitrate_min", &Config::BitrateMin},
    {"weight", &Config::Weight},
};
static_assert(std::size(kKeys) == 32);

// A line of this many bytes or more before its LF (its CR included) is refused.
constexpr size_t kMaxLineBytes = 65536;

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// One raw line (LF removed): drops the CR of a CR LF end, then applies the line rules.
std::optional<std::string> applyLine(Config& cfg, std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  auto entry = kv::parseLine(raw);
  if (!entry || entry->key.empty()) return std::nullopt;
  if (auto err = cfg.set(entry->key, entry->value)) {
    return entry->key + "=" + entry->value + " : " + *err;
  }
  return std::nullopt;
}

// Characters of a device path or an ALSA device name that can never end a pipeline element.
bool isDeviceChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isAsciiDigit(c)) return true;
  return std::string_view("._/:,=@+-").find(c) != std::string_view::npos;
}

std::string refused(std::string_view key, std::string_view why) {
  return std::string(key) + " : valeur refusée (" + std::string(why) + ")";
}

std::string badChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7f) return strprintf("caractère non permis \\x%02x", u);
  return strprintf("caractère non permis '%c'", c);
}

std::optional<char> firstOutside(std::string_view s, bool (*allowed)(char)) {
  for (char c : s)
    if (!allowed(c)) return c;
  return std::nullopt;
}

}  // namespace

Config Defaults() { return Config{}; }

std::optional<std::string> Config::set(const std::string& key, const std::string& value) {
  for (const KeyEntry& entry : kKeys) {
    if (entry.key != key) continue;
    return std::visit(
        [&](auto member) -> std::optional<std::string> {
          auto& field = this->*member;
          using T = std::remove_reference_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            field = value;
            return std::nullopt;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return toInteger(value, field);
          } else if constexpr (std::is_same_v<T, double>) {
            return toNumber(value, field);
          } else {
            field = toBoolean(value);
            return std::nullopt;
          }
        },
        entry.field);
  }
  return std::nullopt;  // unknown keys (and the empty key) are ignored
}

std::optional<std::string> Config::LoadEnvFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return strprintf("ouverture de %s : %s", path.c_str(), std::strerror(errno));
  FdCloser closer(fd);

  std::string line;
  size_t lineNo = 1;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return strprintf("lecture de %s : %s", path.c_str(), std::strerror(errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      std::string_view part = chunk.substr(0, lf);
      if (line.size() + part.size() >= kMaxLineBytes)
        return strprintf("ligne %zu trop longue (%zu octets ou plus)", lineNo, kMaxLineBytes);
      line.append(part);
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (auto err = applyLine(*this, line)) return err;
      line.clear();
      ++lineNo;
    }
  }
  if (!line.empty()) return applyLine(*this, line);  // last line without LF
  return std::nullopt;
}

void registerOptions(OptionSet& opts, Config& cfg, std::string& configPath) {
  opts.addString("config", &configPath, "fichier KEY=VALUE (voir scripts/pc-transmitter/systemd/)");
  opts.addString("device", &cfg.Device, "périphérique /dev/v4l/by-path/… (le PORT fait le canal)");
  opts.addString("host", &cfg.Host, "⚠ un NOM, jamais une IP (le boîtier suit le pcr)");
  opts.addInt("port", &cfg.Port, "port SRT du récepteur");
  opts.addString("streamid", &cfg.StreamID, "ex. publish:PCCAM1");
  opts.addInt("bitrate", &cfg.Bitrate, "kb/s (aussi le plafond ABR)");
  opts.addInt("width", &cfg.Width, "");
  opts.addInt("height", &cfg.Height, "");
  opts.addInt("fps", &cfg.FPS, "");
  opts.addInt("gop", &cfg.GOP, "key-int-max (15 @30fps = 0,5 s)");
  opts.addInt("latency", &cfg.Latency, "fenêtre SRT en MILLISECONDES");
  opts.addString("format", &cfg.Format, "forcer NV12 / MJPG / YUYV");
  opts.addString("audio", &cfg.Audio, "'none' | 'auto' (le micro DE CETTE caméra, par son port USB) | 'id:<série>' | 'path:<by-path>'");
  opts.addString("audio-codec", &cfg.AudioCodec, "opus (défaut) | aac (legacy)");
  opts.addInt("audio-bitrate", &cfg.AudioBitrate, "kb/s audio");
  opts.addInt("cpb-size", &cfg.CPBSize, "fenêtre VBV en kbit (0 = auto)");
  opts.addInt("mux-latency", &cfg.MuxLatency, "ms d'attente d'un pad en retard — ⚠ 0 = le bug audio (PMT sans vidéo)");
  opts.addInt("stall-timeout", &cfg.StallTimeout, "s sans trame avant reconstruction");
  opts.addInt("start-timeout", &cfg.StartTimeout, "s pour la PREMIÈRE trame");
  opts.addInt("rebuild-delay", &cfg.RebuildDelay, "");
  opts.addInt("stats-interval", &cfg.StatsInterval, "0 = silencieux");
  opts.addString("chan", &cfg.Chan, "nom de canal ABR (défaut = nom du .env)");
  opts.addInt("bitrate-min", &cfg.BitrateMin, "plancher ABR (kb/s)");
  opts.addDouble("weight", &cfg.Weight, "poids dans le partage du budget ABR");
}

std::optional<std::string> checkPipelineValues(const Config& cfg) {
  if (auto c = firstOutside(cfg.Device, isDeviceChar)) return refused("device", badChar(*c));
  if (cfg.Host.empty()) return refused("host", "vide");
  if (auto c = hostBadChar(cfg.Host)) return refused("host", badChar(*c));
  for (char c : cfg.StreamID) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7f) return refused("streamid", badChar(c));
  }
  // A forced format reaches the text only once the camera tool has listed it, and the tool's
  // format pattern admits letters, digits and underscores alone: nothing to check here.
  // Keywords and id:/path: selectors never reach the pipeline text (the resolved hw:N,0 does);
  // any other setting is used as the ALSA device name as it stands.
  const std::string& a = cfg.Audio;
  bool verbatim = !(a.empty() || a == "none" || a == "auto" || a.starts_with("id:") || a.starts_with("path:"));
  if (verbatim) {
    if (auto c = firstOutside(a, isDeviceChar)) return refused("audio", badChar(*c));
  }
  return std::nullopt;
}

std::string chanFromConfigPath(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

}  // namespace orvane::transmit
