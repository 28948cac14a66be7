#include "rec/unit.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/gstiter.h"
#include "common/log.h"
#include "common/pipequote.h"
#include "common/queue.h"
#include "common/threads.h"
#include "rec/inventory.h"

namespace orvane::rec {

namespace {

constexpr const char* kDescHead =
    "srtsrc uri=\"srt://127.0.0.1:%lld\" latency=%lld wait-for-connection=false auto-reconnect=false ! "
    "tsdemux name=d d. ! queue ! h264parse config-interval=-1 ! mux.video ";
// The sound leg holds what splitmuxsink keeps back until a whole group of pictures has come: a
// 1 s queue there fills when key frames are 4 s or more apart, blocks the demuxer, and then the
// next key frame never arrives. Bounded by time only, at twice the longest key-frame interval
// we record (10 s), whatever the segment length: a longer bound would only let a stalled
// picture pile up sound (about 40 kB a second) for as long.
constexpr const char* kDescAudio =
    "d. ! queue max-size-time=%llu max-size-buffers=0 max-size-bytes=0 ! opusparse ! mux.audio_0 ";
constexpr unsigned long long kSoundHoldNs = 20000000000ULL;
constexpr const char* kDescTail = "splitmuxsink name=mux muxer-factory=mpegtsmux location=\"%s\" max-size-time=%llu";

constexpr auto kTeardownWait = std::chrono::milliseconds(300);
// How long a teardown waits for the NULL state after the end-of-stream wait: with the 300 ms
// above, a unit is gone within a second whatever its streaming threads do.
constexpr auto kStopBound = std::chrono::milliseconds(700);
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
  std::atomic<bool> noSoundLogged{false};
  std::atomic<bool> noVideoLogged{false};

  // Guarded by recMu.
  std::string category;
};

// What one pipeline of a unit shares with its streaming and bus-watcher threads. Each build has
// its own, so that a pipeline given up at a teardown keeps its segments to itself: the unit's
// next pipeline never takes, lists or removes them.
struct PipeShared {
  explicit PipeShared(std::shared_ptr<UnitShared> u) : unit(std::move(u)) {}
  const std::shared_ptr<UnitShared> unit;
  std::atomic<bool> stopping{false};  // set while torn down: end-of-stream is ours, not a failure
  OpenSegments open;                  // guarded by recMu
};

namespace {

// The inventory record of one segment taken out of the open records: its size now.
SegmentInfo segmentInfo(const std::string& location, const OpenSegment& seg) {
  SegmentInfo info;
  info.File = pathBase(location);
  info.Start = timeText(seg.openedAt);
  info.Bytes = fileBytes(location);
  info.End = timeText(std::chrono::system_clock::now());
  info.Category = seg.category;
  return info;
}

void noteOpened(PipeShared& ps, const std::string& location) {
  std::lock_guard<std::mutex> lock(recMu);
  ps.open.opened(location, std::chrono::system_clock::now(), ps.unit->category);
}

// Streaming thread of splitmuxsink, before each new file: the first index from the unit's
// counter whose name does not exist yet. The segment counts as open from here on, so that it
// is listed even when its fragment-opened message is never handled.
gchar* onFormatLocation(GstElement*, guint, gpointer data) {
  PipeShared& ps = **static_cast<std::shared_ptr<PipeShared>*>(data);
  UnitShared& sh = *ps.unit;
  for (;;) {
    const int64_t idx = sh.nextIndex.fetch_add(1);
    std::string name = segmentName(sh.prefix, idx);
    // Only a name seen to exist is skipped; one that cannot be looked at (a directory gone or
    // unreadable) is handed out, and the sink's failure to open it ends the pipeline.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      noteOpened(ps, name);
      return g_strdup(name.c_str());
    }
  }
}

void freeSharedRef(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PipeShared>*>(data); }

// What the stream check needs, found while the pipeline is built (no lookups on a streaming
// thread): the segmenter, its audio request pad when sound was asked for, and the sink pads of
// the queues that open the video leg and the sound leg.
struct StreamLegs {
  std::shared_ptr<PipeShared> ps;
  ElementPtr mux;
  PadPtr muxAudio;
  PadPtr videoQueueSink;
  PadPtr audioQueueSink;
};

void freeStreamLegs(gpointer data, GClosure*) { delete static_cast<StreamLegs*>(data); }

// The segmenter's pad made from the template `tmplName` (it names its audio pad after the
// muxer's pad, not as the pipeline text asked).
PadPtr requestPadOf(GstElement* mux, const char* tmplName) {
  PadPtr found;
  GST_OBJECT_LOCK(mux);
  for (GList* l = mux->pads; l != nullptr; l = l->next) {
    GstPad* pad = GST_PAD(l->data);
    GstPadTemplate* tmpl = GST_PAD_PAD_TEMPLATE(pad);
    if (tmpl && g_str_equal(GST_PAD_TEMPLATE_NAME_TEMPLATE(tmpl), tmplName)) {
      found.reset(GST_PAD(gst_object_ref(pad)));
      break;
    }
  }
  GST_OBJECT_UNLOCK(mux);
  return found;
}

// mux pad <- parser <- queue: the queue's sink pad, or nothing.
PadPtr legQueueSink(GstPad* muxPad) {
  PadPtr parseSrc(gst_pad_get_peer(muxPad));
  ElementPtr parse(parseSrc ? gst_pad_get_parent_element(parseSrc.get()) : nullptr);
  PadPtr parseSink(parse ? gst_element_get_static_pad(parse.get(), "sink") : nullptr);
  PadPtr queueSrc(parseSink ? gst_pad_get_peer(parseSink.get()) : nullptr);
  ElementPtr queue(queueSrc ? gst_pad_get_parent_element(queueSrc.get()) : nullptr);
  return PadPtr(queue ? gst_element_get_static_pad(queue.get(), "sink") : nullptr);
}

// tsdemux's streaming thread, once every pad of the program is there and the pipeline text's
// delayed links are made. The demuxer links only what its legs accept: an H.265 picture or a
// stream without picture leaves the video leg unlinked, and the segmenter would wait for it for
// ever, silently. That is the unit's failure: said once for the unit, then rebuilt at the usual
// pace with the thinned failure lines.
// With sound asked for and no Opus offered (a camera without microphone, AAC sound), the sound
// leg stays unlinked; its request pad is released so that the video is recorded alone.
void onNoMorePads(GstElement*, gpointer data) {
  StreamLegs& legs = *static_cast<StreamLegs*>(data);
  UnitShared& sh = *legs.ps->unit;
  if (!gst_pad_is_linked(legs.videoQueueSink.get())) {
    if (legs.ps->stopping.load()) return;  // a pipeline being stopped fails no later one
    if (!sh.noVideoLogged.exchange(true)) {
      logf(log::BrightYellow, "%s: pas de vidéo H.264 dans le flux — rien n'est enregistré",
           log::escapeControl(sh.chan).c_str());
    }
    sh.busErr.trySend("pas de vidéo H.264 dans le flux");
    return;
  }
  if (!legs.muxAudio || !legs.audioQueueSink || gst_pad_is_linked(legs.audioQueueSink.get())) return;
  gst_element_release_request_pad(legs.mux.get(), legs.muxAudio.get());
  legs.muxAudio.reset();
  if (!sh.noSoundLogged.exchange(true)) {
    logf(log::BrightYellow, "%s: pas de son Opus dans le flux — enregistrement sans son (vidéo seule)",
         log::escapeControl(sh.chan).c_str());
  }
}

// Bus-watcher thread.
void onMessage(PipeShared& ps, GstMessage* msg) {
  UnitShared& sh = *ps.unit;
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
      if (!ps.stopping.load()) sh.busErr.trySend("EOS (canal arrêté ?)");
      return;
    case GST_MESSAGE_ERROR: {
      if (ps.stopping.load()) return;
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
    if (!location.empty()) noteOpened(ps, location);
    return;
  }
  if (location.empty()) return;
  std::optional<OpenSegment> seg;
  {
    std::lock_guard<std::mutex> lock(recMu);
    seg = ps.open.closed(location);
  }
  if (!seg) return;
  const std::string chanDir = pathDir(location);
  appendInventory(pathDir(chanDir), pathBase(chanDir), segmentInfo(location, *seg));
}

// The first pad downstream of every source of the pipeline.
std::vector<PadPtr> padsAfterSources(GstElement* pipe) {
  std::vector<PadPtr> out;
  for (const auto& src : takeElements(gst_bin_iterate_sources(GST_BIN(pipe)))) {
    std::vector<PadPtr> pads;
    GST_OBJECT_LOCK(src.get());
    for (GList* l = src->srcpads; l != nullptr; l = l->next) pads.emplace_back(GST_PAD(gst_object_ref(l->data)));
    GST_OBJECT_UNLOCK(src.get());
    for (const auto& pad : pads) {
      if (GstPad* peer = gst_pad_get_peer(pad.get())) out.emplace_back(peer);
    }
  }
  return out;
}

// Ends the stream where each source hands it on, so that the segmenter finishes the segment it
// writes. Not through the pipeline or the source element: either holds that element's state
// lock until a source whose streaming thread is stuck downstream (a full queue, a disk that does
// not answer) lets go of its stream, and the change to NULL, which is what flushes that thread,
// needs the same state lock. Sent into the next element's sink pad, the event waits only for
// that pad's stream lock, on a thread of its own, which the NULL change frees; nothing of the
// supervisor's waits on it.
void sendEndOfStream(GstElement* pipe) {
  auto pads = std::make_shared<std::vector<PadPtr>>(padsAfterSources(pipe));
  if (pads->empty()) return;
  // Refused (logged): the NULL change cuts the segment instead, and it is still listed.
  startDetached("rec-eos", [pads] {
    for (const auto& pad : *pads) gst_pad_send_event(pad.get(), gst_event_new_eos());
  });
}

// The stop of one pipeline, after its end-of-stream: the change to NULL, then its segments
// listed (an empty one removed), on a thread of its own. The teardown waits for it within a
// bound; a stop that has not ended by then (a streaming thread that never returns, a disk that
// does not answer) is given up: it stays registered under its channel until it ends, lists its
// segments with their final sizes then, and no new pipeline of that channel is built meanwhile.
// So at most one pipeline per channel is ever left behind, with its threads and descriptors.
struct StopJob {
  StopJob(std::string c, ElementPtr p, std::shared_ptr<PipeShared> s)
      : chan(std::move(c)), pipe(std::move(p)), ps(std::move(s)) {}
  const std::string chan;
  ElementPtr pipe;  // the stop thread's alone once started
  const std::shared_ptr<PipeShared> ps;
  std::condition_variable ended;
  // Guarded by recMu.
  bool started = false;  // a stop thread runs it (the system may refuse one)
  bool done = false;
  bool givenUp = false;
  bool waitSaid = false;  // the held-back rebuild was said
};

// Guarded by recMu: the stops given up, by channel; at the exit, closed for good.
std::map<std::string, std::shared_ptr<StopJob>> givenUpStops;
bool stopsClosed = false;

void runStop(StopJob& job) {
  gst_element_set_state(job.pipe.get(), GST_STATE_NULL);
  job.pipe.reset();
  std::vector<std::pair<std::string, OpenSegment>> order;
  {
    std::lock_guard<std::mutex> lock(recMu);
    order = job.ps->open.takeAll();
  }
  std::vector<std::pair<std::string, SegmentInfo>> listed;  // recordings root, record
  for (const auto& [location, seg] : order) {
    // A name handed out for a file that was never created is no segment.
    struct stat st {};
    if (::lstat(location.c_str(), &st) != 0) continue;
    // A stop that comes before the segmenter's first write leaves the file it just created
    // empty: no recording, and no segment a reader could open. Listing it would hand the
    // collector an unreadable file, so it is removed instead (the name was new, handed out by
    // this pipeline; nothing recorded is lost, and nothing writes into it any more).
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
      ::unlink(location.c_str());
      continue;
    }
    listed.emplace_back(pathDir(pathDir(location)), segmentInfo(location, seg));
  }
  std::lock_guard<std::mutex> lock(recMu);
  // After the exit's account the segments are named there, not listed.
  if (!stopsClosed) {
    for (const auto& [dir, info] : listed) inventoryWriter().postLocked(dir, job.chan, info);
  }
  job.done = true;
  if (job.givenUp) {
    if (auto it = givenUpStops.find(job.chan); it != givenUpStops.end() && it->second.get() == &job) {
      givenUpStops.erase(it);
    }
    logf(log::BrightCyan, "%s: pipeline abandonné enfin arrêté — %zu segment(s) listé(s)",
         log::escapeControl(job.chan).c_str(), listed.size());
  }
  job.ended.notify_all();
}

bool startStop(const std::shared_ptr<StopJob>& job) {
  return startDetached("rec-stop", [job] { runStop(*job); });
}

}  // namespace

void retryRefusedStops() {
  std::vector<std::shared_ptr<StopJob>> waiting;
  {
    std::lock_guard<std::mutex> lock(recMu);
    for (const auto& [chan, job] : givenUpStops) {
      if (!job->started) waiting.push_back(job);
    }
  }
  for (const auto& job : waiting) {
    if (!startStop(job)) return;  // still no thread to be had: next tick
    std::lock_guard<std::mutex> lock(recMu);
    job->started = true;
  }
}

std::vector<KeptLines> unlistedAtExit() {
  std::vector<KeptLines> kept;
  std::map<std::string, std::vector<std::string>> held;
  {
    std::lock_guard<std::mutex> lock(recMu);
    stopsClosed = true;
    kept = inventoryWriter().closeLocked();
    for (const auto& [chan, job] : givenUpStops) held[chan] = job->ps->open.locations();
  }
  std::map<std::string, std::vector<std::string>> all;
  for (auto& k : kept) all[k.chan] = std::move(k.files);
  for (const auto& [chan, locations] : held) {
    for (const auto& location : locations) {
      // Only files that hold something: a name never created or still empty is no recording.
      struct stat st {};
      if (::lstat(location.c_str(), &st) == 0 && st.st_size > 0) all[chan].push_back(pathBase(location));
    }
  }
  std::vector<KeptLines> out;
  for (auto& [chan, files] : all) {
    if (!files.empty()) out.push_back(KeptLines{chan, std::move(files)});
  }
  return out;
}

std::string recDesc(int64_t port, int64_t latency, int64_t segmentSeconds, std::string_view pattern, bool audio) {
  const std::string head = strprintf(kDescHead, static_cast<long long>(port), static_cast<long long>(latency));
  // The configuration keeps segmentSeconds within what fits; a negative value wraps, as the
  // unsigned property would.
  const auto ns = static_cast<unsigned long long>(segmentSeconds) * 1000000000ULL;
  const std::string tail = strprintf(kDescTail, escapeForQuotes(pattern).c_str(), ns);
  if (!audio) return head + tail;
  return head + strprintf(kDescAudio, kSoundHoldNs) + tail;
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

bool RecUnit::heldBack() {
  std::lock_guard<std::mutex> lock(recMu);
  auto it = givenUpStops.find(chan_);
  if (it == givenUpStops.end()) return false;
  if (!it->second->waitSaid) {
    it->second->waitSaid = true;
    logf(log::BrightYellow, "%s: pipeline précédent toujours bloqué à l'arrêt — reconstruction en attente",
         log::escapeControl(chan_).c_str());
  }
  return true;
}

bool RecUnit::build() {
  // A pipeline of this channel given up at a teardown still holds its threads and its open
  // segment: a second one is never left beside it.
  if (heldBack()) return false;
  const std::string name = log::escapeControl(chan_);
  GError* rawErr = nullptr;
  ElementPtr pl(gst_parse_launch_full(desc_.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawErr));
  ErrorPtr err(rawErr);
  // A partial pipeline that comes back with an error is a refusal too.
  if (err || !pl) {
    logf(log::BrightRed, "%s: pipeline refusé : %s", name.c_str(), err ? err->message : "description vide");
    return false;
  }
  auto ps = std::make_shared<PipeShared>(sh_);
  if (ElementPtr mux{gst_bin_get_by_name(GST_BIN(pl.get()), "mux")}) {
    g_signal_connect_data(mux.get(), "format-location", G_CALLBACK(onFormatLocation),
                          new std::shared_ptr<PipeShared>(ps), freeSharedRef, GConnectFlags(0));
  }
  if (ElementPtr demux{gst_bin_get_by_name(GST_BIN(pl.get()), "d")}) {
    ElementPtr mux(gst_bin_get_by_name(GST_BIN(pl.get()), "mux"));
    PadPtr muxVideo(mux ? requestPadOf(mux.get(), "video") : nullptr);
    PadPtr videoQueueSink(muxVideo ? legQueueSink(muxVideo.get()) : nullptr);
    PadPtr muxAudio(mux && sh_->audio ? requestPadOf(mux.get(), "audio_%u") : nullptr);
    PadPtr audioQueueSink(muxAudio ? legQueueSink(muxAudio.get()) : nullptr);
    if (videoQueueSink) {
      auto* legs = new StreamLegs{ps, std::move(mux), std::move(muxAudio), std::move(videoQueueSink),
                                  std::move(audioQueueSink)};
      g_signal_connect_data(demux.get(), "no-more-pads", G_CALLBACK(onNoMorePads), legs, freeStreamLegs,
                            GConnectFlags(0));
    }
  }
  auto watcher = std::make_unique<BusWatcher>(pl.get(), "rec-bus", [ps](GstMessage* m) { onMessage(*ps, m); });
  if (!watcher->ok() || gst_element_set_state(pl.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    watcher->cancel();
    gst_element_set_state(pl.get(), GST_STATE_NULL);
    logf(log::BrightRed, "%s: refuse de démarrer", name.c_str());
    // A refused start may have opened a file name already: it is not a segment.
    std::lock_guard<std::mutex> lock(recMu);
    ps->open.takeAll();
    return false;
  }
  pipe_ = std::move(pl);
  ps_ = std::move(ps);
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
  const std::string name = log::escapeControl(chan_);
  // The watcher keeps running through the stop, so that a segment switch that happens during
  // the wait is still recorded; the end-of-stream we cause is not reported as a failure.
  ps_->stopping = true;
  sendEndOfStream(pipe_.get());
  std::this_thread::sleep_for(kTeardownWait);
  auto job = std::make_shared<StopJob>(chan_, std::move(pipe_), std::move(ps_));
  const bool started = startStop(job);
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(recMu);
    job->started = started;
    if (started) done = job->ended.wait_for(lock, kStopBound, [&] { return job->done; });
    if (!done) {
      job->givenUp = true;
      givenUpStops[chan_] = job;
    }
  }
  if (!done && started) {
    logf(log::BrightRed, "%s: pipeline bloqué à l'arrêt — abandonné, ses segments seront listés à la fin de son arrêt",
         name.c_str());
  } else if (!done) {
    logf(log::BrightRed, "%s: arrêt du pipeline reporté faute de fil — nouvel essai chaque seconde", name.c_str());
  }
  // recMu is not held here: cancel waits for a message in hand, which may take it.
  if (busCancel_) busCancel_->cancel();
  busCancel_.reset();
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
  // A rebuild held back by a pipeline still stopping keeps its turn for when that stop ends.
  if (!pipe_ && retryDue(lastRetry_, now) && !heldBack()) {
    lastRetry_ = now;
    build();
  }
}

void RecUnit::setCategory(const std::string& category) {
  std::lock_guard<std::mutex> lock(recMu);
  sh_->category = category;
}

int64_t RecUnit::openBytes() const {
  if (!ps_) return 0;
  std::vector<std::string> locations;
  {
    std::lock_guard<std::mutex> lock(recMu);
    locations = ps_->open.locations();
  }
  int64_t total = 0;
  for (const auto& loc : locations) total += fileBytes(loc);
  return total;
}

}  // namespace orvane::rec
