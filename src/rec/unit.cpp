#include "rec/unit.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/log.h"
#include "common/pipequote.h"
#include "common/queue.h"
#include "rec/inventory.h"

namespace orvane::rec {

namespace {

constexpr const char* kDescHead =
    "srtsrc uri=\"srt://127.0.0.1:%lld\" latency=%lld wait-for-connection=false auto-reconnect=false ! "
    "tsdemux name=d d. ! queue ! h264parse config-interval=-1 ! mux.video ";
constexpr const char* kDescAudio = "d. ! queue ! opusparse ! mux.audio_0 ";
constexpr const char* kDescTail = "splitmuxsink name=mux muxer-factory=mpegtsmux location=\"%s\" max-size-time=%llu";

constexpr auto kTeardownWait = std::chrono::milliseconds(300);
constexpr size_t kBusErrCapacity = 4;

std::string pathDir(const std::string& p) {
  GCharPtr d(g_path_get_dirname(p.c_str()));
  return d.get();
}
std::string pathBase(const std::string& p) {
  GCharPtr b(g_path_get_basename(p.c_str()));
  return b.get();
}

int64_t fileBytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

struct UnitShared {
  UnitShared(std::string c, std::string p, std::string cat, bool a)
      : chan(std::move(c)), prefix(std::move(p)), audio(a), category(std::move(cat)) {}

  const std::string chan;
  const std::string prefix;
  const bool audio;
  ReportQueue<std::string> busErr{kBusErrCapacity};
  std::atomic<int64_t> nextIndex{0};     // the next segment index to try; goes on across builds
  std::atomic<bool> stopping{false};     // set while torn down: end-of-stream is ours, not a failure
  std::atomic<bool> noSoundLogged{false};

  // Guarded by recMu.
  std::string category;
  OpenSegments open;
};

namespace {

// Lists one segment that was taken out of the open records.
void listSegment(const std::string& dir, const std::string& chan, const std::string& location,
                 const OpenSegment& seg) {
  SegmentInfo info;
  info.File = pathBase(location);
  info.Start = timeText(seg.openedAt);
  info.Bytes = fileBytes(location);
  info.End = timeText(std::chrono::system_clock::now());
  info.Category = seg.category;
  appendInventory(dir, chan, info);
}

void noteOpened(UnitShared& sh, const std::string& location) {
  std::lock_guard<std::mutex> lock(recMu);
  sh.open.opened(location, std::chrono::system_clock::now(), sh.category);
}

// Streaming thread of splitmuxsink, before each new file: the first index from the unit's
// counter whose name does not exist yet. The segment counts as open from here on, so that it
// is listed even when its fragment-opened message is never handled.
gchar* onFormatLocation(GstElement*, guint, gpointer data) {
  UnitShared& sh = **static_cast<std::shared_ptr<UnitShared>*>(data);
  for (;;) {
    const int64_t idx = sh.nextIndex.fetch_add(1);
    std::string name = segmentName(sh.prefix, idx);
    // Only a name seen to exist is skipped; one that cannot be looked at (a directory gone or
    // unreadable) is handed out, and the sink's failure to open it ends the pipeline.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      noteOpened(sh, name);
      return g_strdup(name.c_str());
    }
  }
}

void freeSharedRef(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<UnitShared>*>(data); }

// What the sound check needs, found while the pipeline is built (no lookups on a streaming
// thread): the segmenter, its audio request pad, and the sink pad of the audio leg's queue.
struct SoundLeg {
  std::shared_ptr<UnitShared> sh;
  ElementPtr mux;
  PadPtr muxAudio;
  PadPtr queueSink;
};

void freeSoundLeg(gpointer data, GClosure*) { delete static_cast<SoundLeg*>(data); }

// The segmenter's pad made from its "audio_%u" template (it names it after the muxer's pad, not
// as the pipeline text asked).
PadPtr audioRequestPad(GstElement* mux) {
  PadPtr found;
  GST_OBJECT_LOCK(mux);
  for (GList* l = mux->pads; l != nullptr; l = l->next) {
    GstPad* pad = GST_PAD(l->data);
    GstPadTemplate* tmpl = GST_PAD_PAD_TEMPLATE(pad);
    if (tmpl && g_str_equal(GST_PAD_TEMPLATE_NAME_TEMPLATE(tmpl), "audio_%u")) {
      found.reset(GST_PAD(gst_object_ref(pad)));
      break;
    }
  }
  GST_OBJECT_UNLOCK(mux);
  return found;
}

// mux.audio_0 <- opusparse <- queue: the queue's sink pad, or nothing.
PadPtr audioQueueSink(GstPad* muxAudio) {
  PadPtr parseSrc(gst_pad_get_peer(muxAudio));
  ElementPtr parse(parseSrc ? gst_pad_get_parent_element(parseSrc.get()) : nullptr);
  PadPtr parseSink(parse ? gst_element_get_static_pad(parse.get(), "sink") : nullptr);
  PadPtr queueSrc(parseSink ? gst_pad_get_peer(parseSink.get()) : nullptr);
  ElementPtr queue(queueSrc ? gst_pad_get_parent_element(queueSrc.get()) : nullptr);
  return PadPtr(queue ? gst_element_get_static_pad(queue.get(), "sink") : nullptr);
}

// tsdemux's streaming thread, once every pad of the program is there. Sound was asked for; when
// the stream offers no Opus (a camera without microphone, AAC sound), the audio leg stayed
// unlinked and the segmenter would wait for it for ever with an empty file. Its request pad is
// released so that the video is recorded alone.
void onNoMorePads(GstElement*, gpointer data) {
  SoundLeg& leg = *static_cast<SoundLeg*>(data);
  if (!leg.muxAudio || gst_pad_is_linked(leg.queueSink.get())) return;
  gst_element_release_request_pad(leg.mux.get(), leg.muxAudio.get());
  leg.muxAudio.reset();
  if (!leg.sh->noSoundLogged.exchange(true)) {
    logf(log::BrightYellow, "%s: pas de son Opus dans le flux — enregistrement sans son (vidéo seule)",
         log::escapeControl(leg.sh->chan).c_str());
  }
}

// Bus-watcher thread.
void onMessage(UnitShared& sh, GstMessage* msg) {
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
      if (!sh.stopping.load()) sh.busErr.trySend("EOS (canal arrêté ?)");
      return;
    case GST_MESSAGE_ERROR: {
      if (sh.stopping.load()) return;
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      ErrorPtr owned(e);
      sh.busErr.trySend(owned && owned->message ? owned->message : "erreur inconnue");
      return;
    }
    case GST_MESSAGE_ELEMENT:
      break;
    default:
      return;
  }
  const GstStructure* s = gst_message_get_structure(msg);
  if (s == nullptr) return;
  const std::string_view name = gst_structure_get_name(s);
  const bool opened = name == "splitmuxsink-fragment-opened";
  const bool closed = name == "splitmuxsink-fragment-closed";
  if (!opened && !closed) return;
  const char* loc = gst_structure_get_string(s, "location");
  const std::string location = loc ? loc : "";
  if (opened) {
    if (!location.empty()) noteOpened(sh, location);
    return;
  }
  if (location.empty()) return;
  std::optional<OpenSegment> seg;
  {
    std::lock_guard<std::mutex> lock(recMu);
    seg = sh.open.closed(location);
  }
  if (!seg) return;
  const std::string chanDir = pathDir(location);
  listSegment(pathDir(chanDir), pathBase(chanDir), location, *seg);
}

}  // namespace

std::string recDesc(int64_t port, int64_t latency, int64_t segmentSeconds, std::string_view pattern, bool audio) {
  const std::string head = strprintf(kDescHead, static_cast<long long>(port), static_cast<long long>(latency));
  // The configuration keeps segmentSeconds within what fits; a negative value wraps, as the
  // unsigned property would.
  const auto ns = static_cast<unsigned long long>(segmentSeconds) * 1000000000ULL;
  const std::string tail = strprintf(kDescTail, escapeForQuotes(pattern).c_str(), ns);
  return head + (audio ? kDescAudio : "") + tail;
}

std::string stampText(const std::tm& t) {
  return strprintf("%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                   t.tm_sec);
}

std::string escapeFormat(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string locationPattern(std::string_view prefix) { return escapeFormat(prefix) + "_%03d.ts"; }

std::string segmentName(std::string_view prefix, int64_t index) {
  return std::string(prefix) + strprintf("_%03lld.ts", static_cast<long long>(index));
}

void OpenSegments::opened(const std::string& location, std::chrono::system_clock::time_point at,
                          std::string category) {
  open_[location] = OpenSegment{at, std::move(category)};
}

std::optional<OpenSegment> OpenSegments::closed(const std::string& location) {
  if (location.empty()) return std::nullopt;
  auto it = open_.find(location);
  if (it == open_.end()) return std::nullopt;
  OpenSegment seg = std::move(it->second);
  open_.erase(it);
  return seg;
}

std::vector<std::pair<std::string, OpenSegment>> OpenSegments::takeAll() {
  std::vector<std::pair<std::string, OpenSegment>> all(std::make_move_iterator(open_.begin()),
                                                       std::make_move_iterator(open_.end()));
  open_.clear();
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.second.openedAt < b.second.openedAt; });
  return all;
}

std::vector<std::string> OpenSegments::locations() const {
  std::vector<std::string> out;
  for (const auto& [loc, seg] : open_) out.push_back(loc);
  return out;
}

bool showStartedLine(int64_t rebuilds) { return rebuilds % 100 == 0; }
bool showFailureLine(int64_t rebuilds) { return rebuilds == 1 || rebuilds % 100 == 0; }

bool retryDue(std::optional<SteadyClock::time_point> lastRetry, SteadyClock::time_point now) {
  return !lastRetry || now - *lastRetry > std::chrono::seconds(3);
}

RecUnit::RecUnit(std::string chan, std::string category, std::string takeId, std::string desc, std::string prefix,
                 bool audio)
    : chan_(std::move(chan)),
      takeId_(std::move(takeId)),
      desc_(std::move(desc)),
      sh_(std::make_shared<UnitShared>(chan_, std::move(prefix), std::move(category), audio)) {}

RecUnit::~RecUnit() { teardown(); }

bool RecUnit::build() {
  const std::string name = log::escapeControl(chan_);
  GError* rawErr = nullptr;
  ElementPtr pl(gst_parse_launch_full(desc_.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawErr));
  ErrorPtr err(rawErr);
  // A partial pipeline that comes back with an error is a refusal too.
  if (err || !pl) {
    logf(log::BrightRed, "%s: pipeline refusé : %s", name.c_str(), err ? err->message : "description vide");
    return false;
  }
  if (ElementPtr mux{gst_bin_get_by_name(GST_BIN(pl.get()), "mux")}) {
    g_signal_connect_data(mux.get(), "format-location", G_CALLBACK(onFormatLocation),
                          new std::shared_ptr<UnitShared>(sh_), freeSharedRef, GConnectFlags(0));
  }
  if (sh_->audio) {
    ElementPtr demux(gst_bin_get_by_name(GST_BIN(pl.get()), "d"));
    ElementPtr mux(gst_bin_get_by_name(GST_BIN(pl.get()), "mux"));
    PadPtr muxAudio(mux ? audioRequestPad(mux.get()) : nullptr);
    PadPtr queueSink(muxAudio ? audioQueueSink(muxAudio.get()) : nullptr);
    if (demux && queueSink) {
      auto* leg = new SoundLeg{sh_, std::move(mux), std::move(muxAudio), std::move(queueSink)};
      g_signal_connect_data(demux.get(), "no-more-pads", G_CALLBACK(onNoMorePads), leg, freeSoundLeg,
                            GConnectFlags(0));
    }
  }
  sh_->stopping = false;
  std::shared_ptr<UnitShared> sh = sh_;
  auto watcher = std::make_unique<BusWatcher>(pl.get(), "rec-bus", [sh](GstMessage* m) { onMessage(*sh, m); });
  if (!watcher->ok() || gst_element_set_state(pl.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    watcher->cancel();
    gst_element_set_state(pl.get(), GST_STATE_NULL);
    logf(log::BrightRed, "%s: refuse de démarrer", name.c_str());
    // A refused start may have opened a file name already: it is not a segment.
    std::lock_guard<std::mutex> lock(recMu);
    sh_->open.takeAll();
    return false;
  }
  pipe_ = std::move(pl);
  busCancel_ = std::move(watcher);
  if (showStartedLine(rebuilds_)) {
    std::string category;
    {
      std::lock_guard<std::mutex> lock(recMu);
      category = sh_->category;
    }
    logf(log::BrightGreen, "%s: enregistrement démarré (catégorie %s)", name.c_str(), category.c_str());
  }
  return true;
}

void RecUnit::teardown() {
  if (!pipe_) return;
  // The watcher keeps running through the stop, so that a segment switch that happens during
  // the wait is still recorded; the end-of-stream we cause is not reported as a failure.
  sh_->stopping = true;
  // A live source takes the end-of-stream only once its streaming thread lets go of the stream
  // lock; when that thread is stuck downstream (a segmenter that waits), sending it from here
  // would block the supervisor for ever. It is sent from a helper thread, and the NULL state
  // below, which flushes the stuck thread, also frees the helper.
  std::thread eos;
  try {
    eos = std::thread([p = ElementPtr(GST_ELEMENT(gst_object_ref(pipe_.get())))] {
      gst_element_send_event(p.get(), gst_event_new_eos());
    });
  } catch (const std::system_error&) {
    // No thread to be had: the segment is cut by the NULL state below instead, and still listed.
  }
  std::this_thread::sleep_for(kTeardownWait);
  gst_element_set_state(pipe_.get(), GST_STATE_NULL);
  if (eos.joinable()) eos.join();
  // recMu is not held here: cancel waits for a message in hand, which may take it.
  if (busCancel_) busCancel_->cancel();
  busCancel_.reset();
  pipe_.reset();

  std::vector<std::pair<std::string, OpenSegment>> order;
  {
    std::lock_guard<std::mutex> lock(recMu);
    order = sh_->open.takeAll();
  }
  for (const auto& [location, seg] : order) {
    // A name handed out for a file that was never created is no segment.
    struct stat st {};
    if (::lstat(location.c_str(), &st) != 0) continue;
    // A stop that comes before the segmenter's first write leaves the file it just created
    // empty: no recording, and no segment a reader could open. Listing it would hand the
    // collector an unreadable file, so it is removed instead (the name was new, handed out by
    // this unit a moment ago; nothing recorded is lost).
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
      ::unlink(location.c_str());
      continue;
    }
    listSegment(pathDir(pathDir(location)), chan_, location, seg);
  }
}

void RecUnit::fail(const std::string& why) {
  ++rebuilds_;
  if (showFailureLine(rebuilds_)) {
    logf(log::BrightYellow, "%s: ⚠ %s — reconstruction dans ≤3 s (#%lld)", log::escapeControl(chan_).c_str(),
         log::escapeControl(why).c_str(), static_cast<long long>(rebuilds_));
  }
  teardown();
}

void RecUnit::tick(SteadyClock::time_point now) {
  while (auto why = sh_->busErr.tryReceive()) {
    if (pipe_) fail(*why);
  }
  if (!pipe_ && retryDue(lastRetry_, now)) {
    lastRetry_ = now;
    build();
  }
}

void RecUnit::setCategory(const std::string& category) {
  std::lock_guard<std::mutex> lock(recMu);
  sh_->category = category;
}

int64_t RecUnit::openBytes() const {
  std::vector<std::string> locations;
  {
    std::lock_guard<std::mutex> lock(recMu);
    locations = sh_->open.locations();
  }
  int64_t total = 0;
  for (const auto& loc : locations) total += fileBytes(loc);
  return total;
}

}  // namespace orvane::rec
