#include "transmit/pipeline.h"

#include <gst/gst.h>

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "common/format.h"
#include "common/gst_ptr.h"
#include "transmit/exchange.h"

namespace orvane::transmit {
namespace {

// The description's templates. The pieces inserted into them bring their own blanks, hence
// the two blanks before "v4l2src" and the "%s %s!" / "b-frames=0 %s!" joints.
constexpr std::string_view MainTemplate =
    "mpegtsmux name=mux alignment=7 latency=%d ! tee name=mtee mtee. ! queue name=srtq "
    "leaky=downstream max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! srtsink "
    "name=srt uri=\"srt://%s:%d\" streamid=\"%s\" latency=%d wait-for-connection=false "
    "auto-reconnect=true sync=false  v4l2src device=%s ! %s ! %s %s! %s name=venc bitrate=%d "
    "rate-control=cbr key-int-max=%d b-frames=0 %s! h264parse config-interval=-1 ! tee "
    "name=vtee vtee. ! queue max-size-time=200000000 ! mux.";
constexpr std::string_view CropTemplate =
    "videocrop name=crop left=%d top=%d right=%d bottom=%d ! ";
constexpr std::string_view JpegCapsTemplate =
    "image/jpeg,width=%d,height=%d,framerate=[ %d/1, %d/1 ]";
constexpr std::string_view RawCapsTemplate =
    "video/x-raw,format=%s,width=%d,height=%d,framerate=[ %d/1, %d/1 ]";
constexpr std::string_view ForceTemplate = "! video/x-raw%s,width=%d,height=%d ";
constexpr std::string_view CpbTemplate = "cpb-size=%d ";
constexpr std::string_view AacTemplate = "%s bitrate=%d ! aacparse";
constexpr std::string_view OpusTemplate = "%s bitrate=%d";
constexpr std::string_view SoundTemplate =
    "  alsasrc device=%s provide-clock=false ! audioconvert ! audioresample ! "
    "audio/x-raw,rate=48000,channels=2 ! volume name=again volume=%.4f ! %s ! queue "
    "max-size-time=200000000 ! mux.";
constexpr std::string_view MonitorTemplate =
    "  mtee. ! queue leaky=downstream max-size-time=2000000000 max-size-bytes=0 "
    "max-size-buffers=0 ! srtsink uri=\"srt://127.0.0.1:%d?mode=listener\" "
    "wait-for-connection=false sync=false ";

// Guards against an accidental edit of the texts the receiving side and the tests rely on.
static_assert(MainTemplate.size() == 472);
static_assert(CropTemplate.size() == 56);
static_assert(SoundTemplate.size() == 182);
static_assert(MonitorTemplate.size() == 180);

constexpr std::string_view MemoryFeature = "(memory:VAMemory)";

// Replaces the conversions of `tmpl` ("%d", "%s", "%.4f", ...) in order by the already
// formatted `args`. The numbers are formatted beforehand so that none of them goes through a
// fixed-width printf conversion: the products below may exceed 64 bits.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto arg = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') {
      out += tmpl[i];
      continue;
    }
    size_t j = i + 1;
    while (j < tmpl.size() && (tmpl[j] == '.' || (tmpl[j] >= '0' && tmpl[j] <= '9'))) ++j;
    if (arg != args.end()) out += *arg++;
    i = j;  // skips the conversion letter
  }
  return out;
}

std::string dec(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Exact decimal text of a 128-bit value; products of two int64 factors of which one is small
// always fit, so no value is ever wrapped or clamped: an absurd setting stays absurd in the
// text and the parser refuses it.
std::string dec128(__int128 v) {
  const bool neg = v < 0;
  // Work on the non-positive side so that the most negative value needs no negation.
  __int128 n = neg ? v : -v;
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' - static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  if (neg) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

}  // namespace

Registry gstRegistry() {
  return [](std::string_view name) {
    const std::string n(name);
    std::unique_ptr<GstElementFactory, GstObjectUnref> f(gst_element_factory_find(n.c_str()));
    return f != nullptr;
  };
}

std::string pickElement(const Registry& reg, const std::vector<std::string>& names) {
  if (!reg) return {};
  for (const auto& n : names)
    if (reg(n)) return n;
  return {};
}

std::pair<int64_t, int64_t> Config::captureSize() const {
  if (CapW > 0 && CapH > 0) return {CapW, CapH};
  if (Eptz) {
    if (CaptureWidth > 0 && CaptureHeight > 0) return {CaptureWidth, CaptureHeight};
    return {3840, 2160};
  }
  return {Width, Height};
}

int64_t Config::monitorPort() const {
  if (MonitorPort > 0) return MonitorPort;
  if (MonitorPort < 0) return 0;
  // The digits of the channel name, joined. Once past 99 the number can only grow, so it
  // stops accumulating there instead of overflowing on a long run of digits.
  int64_t n = 0;
  for (char ch : Chan) {
    if (ch < '0' || ch > '9') continue;
    if (n <= 99) n = n * 10 + (ch - '0');
  }
  return (n >= 1 && n <= 99) ? 9000 + n : 0;
}

eptz::Margins initialCrop(const Config& c, int64_t capW, int64_t capH) {
  // The live framing's rules: a value that is not finite counts as not set, and the window
  // never shrinks below 2 x 2 (an empty one would be refused at every start, without end).
  const auto orUnset = [](double v) { return std::isfinite(v) ? v : 0.0; };
  double zoom = orUnset(c.PtzZoom);
  if (zoom <= 0) zoom = 100;
  return framingMargins(capW, capH, Ptz{orUnset(c.PtzPan), orUnset(c.PtzTilt), zoom});
}

std::string rawFormatName(const std::string& fourcc) {
  if (fourcc == "YUYV") return "YUY2";
  return fourcc;
}

std::string buildPipelineDesc(const Config& c, const std::string& fmtIn, const std::string& audioDev,
                              const Registry& reg) {
  const std::string enc = pickElement(reg, {"vah264enc", "vah264lpenc"});
  if (enc.empty()) return {};

  const auto [capW, capH] = c.captureSize();

  std::string crop;
  if (c.Eptz) {
    const eptz::Margins m = initialCrop(c, capW, capH);
    crop = fill(CropTemplate, {dec(m.l), dec(m.t), dec(m.r), dec(m.b)});
  }

  const int64_t capFps = c.CapFPS > 0 ? c.CapFPS : c.FPS;
  const std::string fpsLo = dec128(static_cast<__int128>(capFps) - 1);
  const std::string fpsHi = dec128(static_cast<__int128>(capFps) + 1);

  std::string caps, convert;
  if (fmtIn == "MJPG") {
    caps = fill(JpegCapsTemplate, {dec(capW), dec(capH), fpsLo, fpsHi});
    if (!pickElement(reg, {"vajpegdec"}).empty())
      convert = "vajpegdec ! " + crop + "vapostproc";
    else
      convert = "jpegdec ! " + crop + "videoconvert ! videoscale";
  } else {
    caps = fill(RawCapsTemplate, {rawFormatName(fmtIn), dec(capW), dec(capH), fpsLo, fpsHi});
    if (!pickElement(reg, {"vapostproc"}).empty())
      convert = crop + "vapostproc";
    else
      convert = crop + "videoconvert ! videoscale";
  }

  const std::string_view mem =
      convert.find("vapostproc") != std::string::npos ? MemoryFeature : std::string_view();
  const std::string force = fill(ForceTemplate, {mem, dec(c.Width), dec(c.Height)});
  const std::string cpb = c.CPBSize > 0 ? fill(CpbTemplate, {dec(c.CPBSize)}) : std::string();

  std::string desc = fill(MainTemplate, {dec128(static_cast<__int128>(c.MuxLatency) * 1000000),
                                         c.Host, dec(c.Port), c.StreamID, dec(c.Latency), c.Device,
                                         caps, convert, force, enc, dec(c.Bitrate), dec(c.GOP), cpb});

  if (!audioDev.empty()) {
    const std::string abr = dec128(static_cast<__int128>(c.AudioBitrate) * 1000);
    std::string aencDesc;
    if (c.AudioCodec == "aac")
      aencDesc = fill(AacTemplate, {pickElement(reg, {"avenc_aac", "voaacenc", "faac"}), abr});
    else
      aencDesc = fill(OpusTemplate, {pickElement(reg, {"opusenc"}), abr});
    const std::string gain = strprintf("%.4f", gainFactor(c.AudioGainDb));
    desc += fill(SoundTemplate, {audioDev, gain, aencDesc});
  }

  if (const int64_t p = c.monitorPort(); p > 0) desc += fill(MonitorTemplate, {dec(p)});
  return desc;
}

}  // namespace orvane::transmit
