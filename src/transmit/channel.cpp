/*
 * Runs the transmitter's one pipeline from start to stop. ensureRunning picks a capture format,
 * resolves the sound device and starts the pipeline, trying with sound first and then video only.
 * teardown and rebuild stop the pipeline, and rebuild sets notBefore, the earliest time the
 * watchdog may start it again. Run sets up the exchange and four event sources, makes a first
 * start attempt, then serves one ready source per poll() wake-up. The generation counter `gen`
 * ties each bus error to the pipeline that raised it, and the frame counters are the state shared
 * with the encoder's streaming thread.
 */
#include "transmit/channel.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/exit.h"
#include "common/log.h"
#include "common/mainloop.h"
#include "common/signals.h"
#include "common/ticker.h"
#include "transmit/audio.h"
#include "transmit/exchange.h"
#include "transmit/pipeline.h"
#include "transmit/v4l2.h"

namespace orvane::transmit {

namespace {

using ll = long long;

// Buffer probe on the encoder's output pad, run on the streaming thread. Relaxed order is enough
// because the counters are independent tallies. Returning OK lets every buffer through.
GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* ch = static_cast<Channel*>(user);
  if (GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info)) {
    ch->totalFrames.fetch_add(1, std::memory_order_relaxed);
    ch->totalBytes.fetch_add(static_cast<int64_t>(gst_buffer_get_size(buf)), std::memory_order_relaxed);
    ch->lastFrameNs.store(monotonicNs(), std::memory_order_relaxed);
  }
  return GST_PAD_PROBE_OK;
}

// Yields null for a missing pipeline or one that is not a bin. Otherwise ElementPtr takes the
// reference that the lookup returns.
ElementPtr byName(GstElement* pipeline, const char* name) {
  if (!pipeline || !GST_IS_BIN(pipeline)) return nullptr;
  return ElementPtr(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

// The sound codec the description actually selects: only the exact text "aac" means AAC.
const char* codecName(const std::string& audioCodec) { return audioCodec == "aac" ? "AAC" : "OPUS"; }

}  // namespace

int64_t monotonicNs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t monotonicNs() { return monotonicNs(Clock::now()); }

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Channel::Channel(const Config& c) : cfg(c), curBitrate(c.Bitrate) {}

Channel::~Channel() { teardown(); }

std::unique_ptr<Channel> NewChannel(const Config& cfg) { return std::make_unique<Channel>(cfg); }

void Channel::ensureRunning(BusQueue& busErr) {
  if (pipe) return;
  // A camera that is unplugged is simply tried again at the next tick, without a message.
  if (!pathExists(cfg.Device)) return;

  // A working copy, so cfg keeps the configured values for every later rebuild. Only eptzOff
  // carries a downgrade from one build to the next.
  Config b = cfg;
  if (eptzOff) b.Eptz = false;
  auto [capW, capH] = b.captureSize();
  std::string fmtIn;

  // ePTZ needs the exact capture size. If the camera lacks it, ePTZ stays off for the rest of the
  // process and the capture size is worked out again without it.
  if (b.Eptz) {
    fmtIn = chooseFormatExact(cfg.Device, capW, capH, cfg.Format);
    if (fmtIn.empty()) {
      logf(log::Yellow, "⚠ %lldx%lld indisponible sur %s — ePTZ désarmé (capture %lldx%lld)", ll(capW), ll(capH),
           cfg.Device.c_str(), ll(cfg.Width), ll(cfg.Height));
      eptzOff = true;
      b.Eptz = false;
      std::tie(capW, capH) = b.captureSize();
    }
  }

  // Falls back to the nearest mode. Example: with 1920x1080@30 asked and 1280x720 at 30 fps
  // offered, capNote reads "1280x720@30 → 1920x1080". With the same size and capFps 15 it reads
  // "15 fps (cible 30)". capNote is sent to the controller in the telemetry.
  if (fmtIn.empty()) {
    CaptureChoice choice = chooseCapture(cfg.Device, cfg.Width, cfg.Height, cfg.FPS, cfg.Format);
    fmtIn = choice.fourcc;
    if (!fmtIn.empty() && (choice.width != cfg.Width || choice.height != cfg.Height || choice.capFps != 0)) {
      b.CapW = choice.width;
      b.CapH = choice.height;
      b.CapFPS = choice.capFps;
      int64_t fps = choice.capFps != 0 ? choice.capFps : cfg.FPS;
      if (choice.width == cfg.Width && choice.height == cfg.Height) {
        capNote = strprintf("%lld fps (cible %lld)", ll(fps), ll(cfg.FPS));
      } else {
        capNote = strprintf("%lldx%lld@%lld → %lldx%lld", ll(choice.width), ll(choice.height), ll(fps),
                            ll(cfg.Width), ll(cfg.Height));
      }
      capW = choice.width;
      capH = choice.height;
    } else {
      capNote.clear();
    }
  }

  if (fmtIn.empty()) {
    logf(log::Red, "aucun format exploitable sur %s", cfg.Device.c_str());
    return;
  }

  std::string audio = resolveAudio(cfg.Device, cfg.Audio);
  if (audio.empty() && !cfg.Audio.empty() && cfg.Audio != "none") {
    logf(log::Yellow, "⚠ audio demandé (%s) mais introuvable — vidéo seule", cfg.Audio.c_str());
  }
  // The resolved device first, then an empty entry for video only. Without sound there is a single
  // attempt.
  std::vector<std::string> attempts;
  if (!audio.empty()) attempts.push_back(audio);
  attempts.emplace_back();

  bool started = false;
  Registry registry = gstRegistry();
  for (const std::string& attemptAudio : attempts) {
    std::string desc = buildPipelineDesc(b, fmtIn, attemptAudio, registry);
    if (desc.empty()) {
      logf(log::Red, "aucun encodeur H.264 matériel — abandon");
      // Retrying cannot help here, so the process exits with status 2 instead of waiting for the
      // next tick.
      exitProcess(2);
    }

    GError* rawErr = nullptr;
    ElementPtr pl(gst_parse_launch_full(desc.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawErr));
    ErrorPtr err(rawErr);
    // A partial pipeline that comes back with an error is a refusal too.
    if (err || !pl) {
      logf(log::Red, "pipeline refusé : %s", err ? err->message : "description vide");
      // Remembering the refused device keeps watchdogTick from rebuilding at once when that device
      // resolves again.
      if (!attemptAudio.empty()) refusedAudio = attemptAudio;
      continue;
    }
    ElementPtr v = byName(pl.get(), "venc");
    PadPtr vsrc(v ? gst_element_get_static_pad(v.get(), "src") : nullptr);
    if (!vsrc) {
      logf(log::Red, "pipeline refusé : %s", "pas d'encodeur « venc » avec une sortie « src »");
      continue;
    }
    gst_pad_add_probe(vsrc.get(), GST_PAD_PROBE_TYPE_BUFFER, countFrame, this, nullptr);

    // Each attempt gets a new generation. The bus callback captures it, so an error from an older
    // or abandoned pipeline is ignored in Run.
    ++gen;
    BusQueue* queue = &busErr;
    const int64_t myGen = gen;
    auto watcher = std::make_unique<BusWatcher>(pl.get(), "bus-watch", [queue, myGen](GstMessage* msg) {
      if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR) return;
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      ErrorPtr owned(e);
      queue->trySend(busEvent{myGen, owned ? owned->message : "erreur inconnue"});
    });

    // The watcher is cancelled before the state drops to NULL, so that teardown cannot queue an
    // error against this generation. pl is released when the loop moves on.
    if (gst_element_set_state(pl.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      watcher->cancel();
      gst_element_set_state(pl.get(), GST_STATE_NULL);
      if (!attemptAudio.empty()) {
        logf(log::Yellow, "⚠ le pipeline refuse l'audio (%s) — on repart en VIDÉO SEULE", attemptAudio.c_str());
        refusedAudio = attemptAudio;
      }
      continue;
    }

    pipe = std::move(pl);
    venc = std::move(v);
    audioDev = attemptAudio;
    busCancel = std::move(watcher);
    started = true;
    break;
  }

  if (!started) {
    logf(log::Red, "le pipeline refuse de démarrer");
    return;
  }
  // Sound started, so the earlier refusal no longer applies.
  if (!audioDev.empty()) {
    refusedAudio.clear();
    refusedProbeAt = TimePoint{};
  }

  // Per-pipeline state is reset. Setting lastFrameNs to the start time makes the stall budget
  // count from now. The log baselines limit the first status rates to this pipeline. abrLastAt at
  // zero makes the first abrTick record samples without computing a rate. Clearing curPtz makes
  // ptzTick apply the framing again to the new crop element.
  srt = byName(pipe.get(), "srt");
  again = audioDev.empty() ? nullptr : byName(pipe.get(), "again");
  crop = b.Eptz ? std::make_unique<LiveCrop>(byName(pipe.get(), "crop").get()) : nullptr;
  curPtz.clear();
  curGainDb = cfg.AudioGainDb;
  startedAt = Clock::now();
  lastFrameNs.store(monotonicNs(startedAt));
  wireOkAt = startedAt;
  logFrames = totalFrames.load();
  logBytes = totalBytes.load();
  curBitrate = cfg.Bitrate;
  abrLastAt = TimePoint{};

  std::string tag = rebuilds == 0 ? std::string("démarré") : strprintf("reconstruit (#%lld)", ll(rebuilds));
  std::string size;
  if (b.Eptz) {
    size = strprintf("%lldx%lld ePTZ→ %lldx%lld", ll(capW), ll(capH), ll(cfg.Width), ll(cfg.Height));
  } else if (b.CapW > 0) {
    size = strprintf("%lldx%lld scale→ %lldx%lld", ll(capW), ll(capH), ll(cfg.Width), ll(cfg.Height));
  } else {
    size = strprintf("%lldx%lld", ll(cfg.Width), ll(cfg.Height));
  }
  int64_t fps = b.CapFPS > 0 ? b.CapFPS : cfg.FPS;
  std::string son = audioDev.empty()
                        ? std::string("SANS AUDIO")
                        : strprintf("+ audio %s (%lld kb/s %s)", audioDev.c_str(), ll(cfg.AudioBitrate),
                                    codecName(cfg.AudioCodec));
  logf(log::Green, "%s — %s %s@%lld → %lld kb/s %s → %s", tag.c_str(), fmtIn.c_str(), size.c_str(), ll(fps),
       ll(cfg.Bitrate), son.c_str(), cfg.StreamID.c_str());
}

// The order matters: the watcher is cancelled and the state set to NULL before the element
// references are dropped. Zeroing wireOkAt sets the receiver's last-seen time back to unset.
void Channel::teardown() {
  if (!pipe) return;
  if (busCancel) busCancel->cancel();
  gst_element_set_state(pipe.get(), GST_STATE_NULL);
  busCancel.reset();
  crop.reset();
  again.reset();
  pipe.reset();
  venc.reset();
  srt.reset();
  wireOkAt = TimePoint{};
}

void Channel::rebuild(const std::string& why) {
  ++rebuilds;
  logf(log::Yellow, "⟲ reconstruction : %s", why.c_str());
  teardown();
  // Any configured delay is accepted; beyond a century it is as good as forever, and clamping
  // keeps the clock arithmetic from overflowing.
  constexpr int64_t century = 100LL * 365 * 24 * 3600;
  // A negative delay puts notBefore in the past. Example: with RebuildDelay 2, the first watchdog
  // tick later than 2 s restarts the pipeline; ticks come each second and the test is strictly
  // "after".
  int64_t delay = std::clamp<int64_t>(cfg.RebuildDelay, -century, century);
  notBefore = Clock::now() + std::chrono::seconds(delay);
}

// setupExchange runs before the first start, so abrTick has its paths from the first tick. Any
// event source that failed to open is passed to requireReady before the loop begins.
void Channel::Run() {
  startDefaultMainLoopThread();
  procStart = Clock::now();
  logf(log::Bold, "zelv-transmit — %s ← %s", cfg.StreamID.c_str(), cfg.Device.c_str());
  logf(log::Plain, "cible srt://%s:%lld  fenêtre %lld ms  (⚠ GStreamer compte en ms, ffmpeg en µs)", cfg.Host.c_str(),
       ll(cfg.Port), ll(cfg.Latency));
  setupExchange();

  TerminationSignals signals;
  Ticker watchdog(watchdogPeriod);
  Ticker control(abrPeriod);
  BusQueue busErr(busQueueCapacity);
  requireReady(signals.ok(), "signalfd", signals.error());
  requireReady(watchdog.ok(), "timerfd (watchdog)", watchdog.error());
  requireReady(control.ok(), "timerfd (contrôle)", control.error());
  requireReady(busErr.ok(), "eventfd (erreurs du bus)", busErr.error());

  ensureRunning(busErr);

  // One event at a time; when several sources are ready, they take turns so none starves.
  size_t turn = 0;
  for (;;) {
    std::array<pollfd, 4> fds{{{signals.fd(), POLLIN, 0},
                               {busErr.fd(), POLLIN, 0},
                               {watchdog.fd(), POLLIN, 0},
                               {control.fd(), POLLIN, 0}}};
    // Waits with no timeout. An interrupted call is simply retried, and other errors are logged
    // and the loop continues.
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      logf(log::Red, "poll : %s", g_strerror(errno));
      continue;
    }
    // The scan starts just after the last source served. Example: with turn 2 and sources 0 and 2
    // ready, 2 is served and turn becomes 3. If both are still ready, the next scan checks 3 and
    // then 0, so 0 is served.
    size_t chosen = fds.size();
    for (size_t i = 0; i < fds.size(); ++i) {
      size_t idx = (turn + i) % fds.size();
      if (fds[idx].revents & (POLLIN | POLLERR | POLLHUP)) {
        chosen = idx;
        break;
      }
    }
    if (chosen == fds.size()) continue;
    turn = chosen + 1;

    switch (chosen) {
      case 0:
        // Signals are stopped in this order: pipeline first, then the exchange files, then the
        // timers.
        if (signals.read()) {
          logf(log::Yellow, "signal reçu → arrêt");
          teardown();
          abrCleanup();
          logf(log::Bold, "arrêté proprement.");
          watchdog.stop();
          control.stop();
          return;
        }
        break;
      case 1:
        if (auto ev = busErr.tryReceive()) {
          // Only an error from the current generation with a running pipeline triggers a rebuild.
          // Stale errors are dropped.
          if (ev->gen == gen && pipe) rebuild("erreur pipeline — " + ev->msg);
        }
        break;
      case 2:
        if (watchdog.consume()) watchdogTick(busErr);
        break;
      case 3:
        // One consumed tick runs all three controls in turn, with the rate before the gain and the
        // framing.
        if (control.consume()) {
          abrTick();
          gainTick();
          ptzTick();
        }
        break;
    }
  }
}

}  // namespace orvane::transmit
