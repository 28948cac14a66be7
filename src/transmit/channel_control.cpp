// The supervisor's periodic work: the 1 s watchdog with its status line, and the 250 ms
// control tick (rate-control exchange, live microphone gain, virtual framing). All of it runs
// on the supervisor thread, between events of Run()'s loop.

#include "common/log.h"
#include "common/numparse.h"
#include "transmit/audio.h"
#include "transmit/channel.h"
#include "transmit/exchange.h"
#include "transmit/status.h"

namespace orvane::transmit {

namespace {

// At or above this wire rate the control-room receiver counts as alive.
constexpr double peerFloorKbps = 50;
// Smallest bit-rate change worth applying to the encoder.
constexpr int64_t minBitrateStep = 50;
// Least time between two framing log lines.
constexpr auto ptzLogEvery = std::chrono::seconds(2);

// Whether a capture element can open `device` now: brought to READY (which opens the device)
// and back to NULL at once.
bool soundDeviceOpens(const std::string& device) {
  ElementPtr probe(gst_element_factory_make("alsasrc", nullptr));
  if (!probe) return false;
  gst_object_ref_sink(probe.get());
  g_object_set(probe.get(), "device", device.c_str(), nullptr);
  const bool opens = gst_element_set_state(probe.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(probe.get(), GST_STATE_NULL);
  return opens;
}

}  // namespace

void Channel::setupExchange() {
  if (cfg.Chan.empty()) return;
  std::string dir = abrDir();
  auto result = transmit::setupExchange(dir, cfg.Chan);
  if (auto* why = std::get_if<std::string>(&result)) {
    logf(log::Yellow, "⚠ ABR_DIR %s inaccessible (%s) — débit figé", log::escapeControl(dir).c_str(),
         log::escapeControl(*why).c_str());
    return;
  }
  const auto& paths = std::get<ExchangePaths>(result);
  statPath = paths.stat;
  targetPath = paths.target;
  gainPath = paths.gain;
  ptzPath = paths.ptz;
}

void Channel::abrCleanup() {
  if (statPath.empty()) return;
  removeExchangeFiles(ExchangePaths{statPath, targetPath, gainPath, ptzPath});
}

StructurePtr Channel::srtStats() const {
  if (!srt) return nullptr;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(srt.get()), "stats");
  if (!spec || !g_type_is_a(spec->value_type, GST_TYPE_STRUCTURE)) return nullptr;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, spec->value_type);
  g_object_get_property(G_OBJECT(srt.get()), "stats", &value);
  StructurePtr out;
  if (const GstStructure* s = gst_value_get_structure(&value)) out.reset(gst_structure_copy(s));
  g_value_unset(&value);
  return out;
}

std::chrono::nanoseconds Channel::peerDownFor() const {
  return transmit::peerDownFor(pipe != nullptr, wireOkAt, Clock::now(), cfg.PeerTimeout);
}

void Channel::watchdogTick(BusQueue& busErr) {
  if (!pipe) {
    if (Clock::now() > notBefore) ensureRunning(busErr);
    return;
  }
  TimePoint now = Clock::now();

  if (!pathExists(cfg.Device)) {
    rebuild("périphérique disparu");
    return;
  }

  double silence = frameSilence(monotonicNs(now), lastFrameNs.load());
  double budget = frameSilenceBudget(totalFrames.load(), cfg.StallTimeout, cfg.StartTimeout);
  if (silence > budget) {
    rebuild(stallReason(silence, budget));
    return;
  }

  if (audioDev.empty() && !cfg.Audio.empty() && cfg.Audio != "none") {
    std::string dev = resolveAudio(cfg.Device, cfg.Audio);
    if (dev.empty()) {
      // The refused card is gone: when it comes back, it is worth another try.
      refusedAudio.clear();
      refusedProbeAt = TimePoint{};
    } else if (dev != refusedAudio) {
      rebuild("l'entrée audio est apparue — on la reprend");
      return;
    } else if (refusedProbeAt == TimePoint{}) {
      refusedProbeAt = now;
    } else if (now - refusedProbeAt >= refusedAudioProbeEvery) {
      // A card that was busy (another program held it) may be free now; only a rebuild that
      // can succeed is worth the interruption of the stream.
      refusedProbeAt = now;
      if (soundDeviceOpens(dev)) {
        rebuild("l'entrée audio est apparue — on la reprend");
        return;
      }
    }
  }

  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now - startedAt).count();
  if (!statusDue(secs, cfg.StatsInterval)) return;

  int64_t frames = totalFrames.load();
  int64_t bytes = totalBytes.load();
  auto [fps, mbps] = statusFigures(frames, logFrames, bytes, logBytes, cfg.StatsInterval);
  logFrames = frames;
  logBytes = bytes;

  StructurePtr stats = srtStats();
  std::optional<SrtFigures> figures;
  if (stats) figures = srtFigures(stats.get());
  int64_t down = roundedDownSeconds(peerDownFor());
  StatusLine line = statusLine(fps, mbps, figures, curBitrate, cfg.Bitrate, down, cfg.Host, cfg.Port);
  logf(line.color, "%s", line.text.c_str());
}

void Channel::abrTick() {
  if (!pipe || !venc) return;
  TimePoint now = Clock::now();
  StructurePtr st = srtStats();

  int64_t wire = num::truncToInt64(statNum(st.get(), "bytes-sent-total")).value_or(0);
  int64_t enc = totalBytes.load();
  double encKbps = 0;
  double wireKbps = 0;
  if (abrLastAt != TimePoint{}) {
    double dt = std::chrono::duration<double>(now - abrLastAt).count();
    if (dt > 0) {
      encKbps = kbpsOver(enc, abrLastEnc, dt);
      if (wire > 0) wireKbps = kbpsOver(wire, abrLastWire, dt);
    }
  }
  abrLastAt = now;
  abrLastEnc = enc;
  abrLastWire = wire;
  if (wireKbps >= peerFloorKbps) wireOkAt = now;

  if (statPath.empty()) return;

  // statNum reads 0 from an absent structure, so no statistics means all figures 0.
  SrtFigures figures = srtFigures(st.get());
  Telemetry t;
  t.capture = capNote;
  t.curKbps = curBitrate;
  t.dropped = figures.dropped;
  t.encKbps = encKbps;
  t.maxKbps = cfg.Bitrate;
  t.minKbps = cfg.BitrateMin;
  t.nack = statNum(st.get(), "packet-nack-received");
  t.peerDownS = std::chrono::duration<double>(peerDownFor()).count();
  t.retrans = figures.retrans;
  t.rttMs = figures.rttMs;
  t.streamid = cfg.StreamID;
  t.ts = std::chrono::duration<double>(now - procStart).count();
  t.weight = cfg.Weight;
  t.wireKbps = wireKbps;

  std::optional<std::string> failure;
  if (auto bytes = encodeTelemetry(t)) {
    failure = writeTelemetryFile(statPath, *bytes);
  } else {
    // Say which figure is not finite, once, instead of going dark.
    failure = nonFiniteTelemetry(t) + " n'est pas un nombre fini";
  }
  if (failure) {
    if (!statWriteFailed) {
      statWriteFailed = true;
      logf(log::Yellow, "⚠ télémétrie ABR inécrivable (%s) — canal invisible du contrôleur",
           log::escapeControl(*failure).c_str());
    }
  } else {
    statWriteFailed = false;
  }

  auto text = readSmallFile(targetPath);
  if (!text) return;
  auto value = parseTargetText(*text);
  if (!value) return;
  int64_t target = clampTarget(*value, cfg.BitrateMin, cfg.Bitrate);
  __int128 diff = static_cast<__int128>(target) - curBitrate;
  if (diff > -minBitrateStep && diff < minBitrateStep) return;
  g_object_set(G_OBJECT(venc.get()), "bitrate", num::clampTo<guint>(target), nullptr);
  curBitrate = target;
}

void Channel::gainTick() {
  if (gainPath.empty() || !pipe || !again) return;
  auto text = readSmallFile(gainPath);
  if (!text) return;
  auto db = parseGainText(*text);
  if (!db || *db == curGainDb) return;
  g_object_set(G_OBJECT(again.get()), "volume", gainFactor(*db), nullptr);
  logf(log::Green, "%s", gainLine(*db).c_str());
  curGainDb = *db;
}

void Channel::ptzTick() {
  if (ptzPath.empty() || !crop || !crop->ok() || !pipe) return;
  auto text = readSmallFile(ptzPath);
  if (!text) return;
  std::string trimmed(num::trimBlanks(*text));
  if (trimmed.empty() || trimmed == curPtz) return;
  auto ptz = parsePtzText(trimmed);
  if (!ptz) return;
  auto [cw, ch] = cfg.captureSize();
  eptz::Margins m = framingMargins(cw, ch, *ptz);
  crop->set(m);
  TimePoint now = Clock::now();
  if (curPtz.empty() || now - ptzLogAt > ptzLogEvery) {
    logf(log::Green, "%s", framingLine(cw, ch, m, *ptz).c_str());
    ptzLogAt = now;
  }
  curPtz = trimmed;
}

}  // namespace orvane::transmit
