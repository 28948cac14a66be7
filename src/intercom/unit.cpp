/*
 * Builds, watches and rebuilds one named GStreamer pipeline per unit. build parses the
 * description, starts a bus watcher whose reports carry the build's generation into busErr, and on
 * listening units adds a one-shot probe on asink's sink pad. tick, called by the main thread,
 * drains those reports, fails the unit on one from the live pipeline, and rebuilds a stopped unit
 * once retryDue allows.
 */
#include "intercom/unit.h"

#include "common/format.h"
#include "common/log.h"
#include "intercom/volume.h"

namespace orvane::intercom {

namespace {

using ll = long long;

// What the first-buffer probe needs, owned by the probe (released by GStreamer when the probe
// goes), so that it never reaches into a unit that may be gone.
struct ProbeContext {
  std::string unitName;
  // Shared with the unit, so the counter stays valid whichever of probe and unit goes first.
  std::shared_ptr<std::atomic<int64_t>> plays;
};

// Runs for the first buffer only: returning REMOVE drops the probe, and GStreamer then calls the
// destroy function that deletes the context.
GstPadProbeReturn onFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer user) {
  auto* ctx = static_cast<ProbeContext*>(user);
  ctx->plays->fetch_add(1);
  const std::string dev = currentAlsaDev().load();
  if (!dev.empty()) {
    // Only posted: the keeper's worker runs the mixer, so this streaming thread never waits.
    volumeKeeper().apply(dev, ctx->unitName + " : flux d'écoute démarré");
    // The keeper merges this with another application for the same headset due within 250 ms of
    // it.
    volumeKeeper().apply(dev, ctx->unitName + " : flux +2 s", std::chrono::seconds(2));
  }
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

SharedText& currentAlsaDev() {
  static SharedText text;
  return text;
}

std::optional<std::string> startedTag(int64_t rebuilds) {
  if (rebuilds == 0) return std::string("démarré");
  // For example, 200 gives "reconstruit (#200)" and 150 gives nothing.
  if (rebuilds % 100 == 0) return strprintf("reconstruit (#%lld)", ll(rebuilds));
  return std::nullopt;
}

// Counts 1, 100, 200 and so on are logged; 2 to 99 are not.
bool failureLogged(int64_t rebuilds) { return rebuilds == 1 || rebuilds % 100 == 0; }

bool retryDue(std::optional<TimePoint> lastRetry, TimePoint now) {
  // Strictly greater: a retry exactly 3 s after the last one waits for a later tick.
  return !lastRetry || now - *lastRetry > retryInterval;
}

Unit::Unit(std::string unitName, std::string text) : name(std::move(unitName)), desc(std::move(text)) {}

Unit::~Unit() { teardown(); }

bool Unit::build() {
  GError* rawErr = nullptr;
  ElementPtr pl(gst_parse_launch_full(desc.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawErr));
  ErrorPtr err(rawErr);
  // A partial pipeline that comes back with an error is a refusal too.
  if (err || !pl) {
    logf(log::BrightRed, "%s: pipeline refusé : %s", name.c_str(), err ? err->message : "description vide");
    return false;
  }
  // Raised before the watcher is made, so its lambda captures this build's number and reports from
  // an earlier pipeline's watcher no longer match.
  ++gen;
  const int64_t myGen = gen;
  ReportQueue<busEvent>* queue = &busErr;
  auto watcher = std::make_unique<BusWatcher>(pl.get(), "bus-" + name, [queue, myGen](GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_EOS:
        queue->trySend(busEvent{myGen, "EOS (flux terminé/absent)"});
        break;
      case GST_MESSAGE_ERROR: {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        ErrorPtr owned(e);
        queue->trySend(busEvent{myGen, owned ? owned->message : "erreur inconnue"});
        break;
      }
      default:
        break;
    }
  });

  if (name.starts_with("down_") && GST_IS_BIN(pl.get())) {
    ElementPtr sink(gst_bin_get_by_name(GST_BIN(pl.get()), "asink"));
    PadPtr pad(sink ? gst_element_get_static_pad(sink.get(), "sink") : nullptr);
    if (pad) {
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, onFirstBuffer, new ProbeContext{name, plays},
                        [](gpointer p) { delete static_cast<ProbeContext*>(p); });
    }
  }

  // A pipeline nobody watches would never be rebuilt: a refused watcher is a refused start.
  if (!watcher->ok() || gst_element_set_state(pl.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    watcher->cancel();
    gst_element_set_state(pl.get(), GST_STATE_NULL);
    logf(log::BrightRed, "%s: refuse de démarrer", name.c_str());
    return false;
  }
  pipe = std::move(pl);
  busCancel = std::move(watcher);
  static std::atomic<uint64_t> serials{0};
  // One process-wide counter, so no two starts of any unit share a serial.
  buildSerial = ++serials;
  // rebuilds is never reset on success, so the started line thins with the failure count.
  if (auto tag = startedTag(rebuilds)) logf(log::BrightGreen, "%s: %s", name.c_str(), tag->c_str());
  return true;
}

void Unit::teardown() {
  if (!pipe) return;
  if (busCancel) {
    busCancel->cancel();
    busCancel.reset();
  }
  gst_element_set_state(pipe.get(), GST_STATE_NULL);
  pipe.reset();
}

void Unit::fail(const std::string& why) {
  ++rebuilds;
  if (failureLogged(rebuilds)) {
    logf(log::BrightYellow, "%s: ⚠ %s — reconstruction dans ≤3 s (#%lld)", name.c_str(), why.c_str(), ll(rebuilds));
  }
  teardown();
}

void Unit::tick(TimePoint now) {
  while (auto ev = busErr.tryReceive()) {
    // A null pipe means the unit already failed, and an old gen means the report came from a
    // replaced pipeline; so only the first report for the live pipeline fails it.
    if (ev->gen == gen && pipe) fail("erreur pipeline — " + ev->msg);
  }
  if (!pipe && retryDue(lastRetry, now)) {
    // Set before build, so a refused build also waits the full interval.
    lastRetry = now;
    build();
  }
}

}  // namespace orvane::intercom
