// The remux sub-command. The main thread builds the pipeline, starts it and waits on the report
// queue's descriptor for the first end-of-stream or error that the bus watcher hands over, or
// for the 15-minute limit (one limit for the whole run). The demuxer's streaming thread reports
// through the same queue when the sound branch has no stream, and the main thread then builds
// the pipeline once more without it.
#include "rec/remux.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/buswatch.h"
#include "common/files.h"
#include "common/format.h"
#include "common/gst_ptr.h"
#include "common/gstiter.h"
#include "common/pipequote.h"
#include "common/queue.h"

namespace orvane::rec {

namespace {

constexpr std::size_t kProbeBytes = 256 * 1024;
constexpr std::string_view kOpusMark = "Opus";
constexpr auto kTimeLimit = std::chrono::minutes(15);

// The three pieces of the text, placed end to end; %s takes an escaped path.
constexpr const char* kVideoPart = "filesrc location=\"%s\" ! tsdemux name=d d. ! queue ! h264parse ! m.video_0 ";
constexpr const char* kSoundPart = "d. ! queue ! opusparse ! m.audio_0 ";
constexpr const char* kMuxPart = "qtmux name=m faststart=true ! filesink location=\"%s\"";

// Names the text gives the demuxer and the muxer, and the muxer's sound pad.
constexpr const char* kDemuxName = "d";
constexpr const char* kMuxName = "m";
constexpr const char* kSoundPad = "audio_0";

// Standard error in one write: the sub-command's only words.
void writeErr(const std::string& text) { writeAll(STDERR_FILENO, text); }

// The first element of the pipeline made by `factory`, or nothing.
ElementPtr byFactory(GstElement* pipeline, const char* factory) {
  for (auto& el : takeElements(gst_bin_iterate_recurse(GST_BIN(pipeline)))) {
    GstElementFactory* f = gst_element_get_factory(el.get());
    if (f && std::strcmp(GST_OBJECT_NAME(f), factory) == 0) return std::move(el);
  }
  return nullptr;
}

// The parser gives a quoted value one more reading of its own ("NULL" becomes no value, a value
// wrapped in double quotes loses them), so the exact path is set on the element once the text
// is parsed.
bool setLocation(GstElement* pipeline, const char* factory, const std::string& path) {
  ElementPtr el = byFactory(pipeline, factory);
  if (!el) return false;
  g_object_set(el.get(), "location", path.c_str(), nullptr);
  return true;
}

// Whether data can reach `sinkPad` from the demuxer: walks upstream through the one-input
// elements of the branch; a pad without a peer on the way means no stream was linked to it.
bool fedFrom(GstElement* demux, GstPad* sinkPad) {
  PadPtr pad(GST_PAD(gst_object_ref(sinkPad)));
  for (int hop = 0; hop < 16; ++hop) {
    PadPtr up(gst_pad_get_peer(pad.get()));
    if (!up) return false;
    ElementPtr el(gst_pad_get_parent_element(up.get()));
    if (!el) return false;
    if (el.get() == demux) return true;
    PadPtr next(gst_element_get_static_pad(el.get(), "sink"));
    if (!next) return false;
    pad = std::move(next);
  }
  return false;
}

struct BusReport {
  RemuxEnd end = RemuxEnd::Error;
  std::string text;
  bool soundUnfed = false;  // the demuxer offered no stream for the sound branch
};
using Reports = ReportQueue<BusReport>;

// What the demuxer's no-more-pads handler needs; lives as long as the pipeline runs.
struct SoundCheck {
  GstElement* mux = nullptr;
  Reports* reports = nullptr;
};

// The demuxer has offered every stream it found. The bytes "Opus" can stand in the first
// 256 KiB of a video-only segment by chance (in a null packet, say); the muxer would then wait
// for ever on its sound pad, and it writes a track for every pad it was asked for, fed or not.
// So a sound branch that no stream feeds ends this pipeline, and the run starts again without
// the branch.
void onNoMorePads(GstElement* demux, gpointer data) {
  const auto* check = static_cast<const SoundCheck*>(data);
  PadPtr sound(gst_element_get_static_pad(check->mux, kSoundPad));
  if (sound && !fedFrom(demux, sound.get())) {
    BusReport r;
    r.soundUnfed = true;
    check->reports->trySend(std::move(r));
  }
}

using SteadyClock = std::chrono::steady_clock;

// One pipeline from build to NULL: how it ended, or nothing when its text was refused (the
// refusal's line is written then).
std::optional<BusReport> playOnce(const std::string& src, const std::string& dst, bool withSound,
                                  SteadyClock::time_point deadline) {
  const std::string desc = remuxDesc(src, dst, withSound);
  GError* rawErr = nullptr;
  ElementPtr pipeline(gst_parse_launch_full(desc.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawErr));
  ErrorPtr err(rawErr);
  // A partial pipeline that comes back with an error is a refusal too.
  if (err || !pipeline) {
    writeErr(strprintf("remux: pipeline refusé : %s\n", err ? err->message : "description vide"));
    return std::nullopt;
  }
  if (!setLocation(pipeline.get(), "filesrc", src) || !setLocation(pipeline.get(), "filesink", dst)) {
    writeErr("remux: pipeline refusé : pas de filesrc ou de filesink\n");
    return std::nullopt;
  }

  Reports reports(4);
  if (!reports.ok()) return BusReport{RemuxEnd::Error, std::strerror(reports.error())};

  // Declared after `reports` and before the watcher: the handler may run until the pipeline
  // reaches NULL below.
  SoundCheck check;
  if (withSound) {
    ElementPtr demux(gst_bin_get_by_name(GST_BIN(pipeline.get()), kDemuxName));
    ElementPtr mux(gst_bin_get_by_name(GST_BIN(pipeline.get()), kMuxName));
    if (demux && mux) {
      check = SoundCheck{mux.get(), &reports};  // the pipeline keeps the muxer alive
      g_signal_connect(demux.get(), "no-more-pads", G_CALLBACK(onNoMorePads), &check);
    }
  }

  // In place before PLAYING: a source or destination that cannot be opened fails inside the
  // state change itself, and that error must end the run at once.
  BusWatcher watcher(pipeline.get(), "remux-bus", [&reports](GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_EOS:
        reports.trySend(BusReport{RemuxEnd::Eos, {}});
        break;
      case GST_MESSAGE_ERROR: {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        ErrorPtr owned(e);
        reports.trySend(BusReport{RemuxEnd::Error, owned ? owned->message : "erreur inconnue"});
        break;
      }
      default:
        break;
    }
  });
  if (!watcher.ok()) return BusReport{RemuxEnd::Error, "bus déjà surveillé"};

  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  BusReport outcome{RemuxEnd::Timeout, {}};
  for (;;) {
    if (auto r = reports.tryReceive()) {
      outcome = std::move(*r);
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd pfd{reports.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      outcome = BusReport{RemuxEnd::Error, std::strerror(errno)};
      break;
    }
  }

  watcher.cancel();
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return outcome;
}

}  // namespace

bool tsHasOpus(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer must not hold the opening; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::vector<char> buf;
  ssize_t got = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    buf.resize(kProbeBytes);
    got = ::read(fd, buf.data(), buf.size());  // one read: what it delivers is what counts
  }
  ::close(fd);
  if (got <= 0) return false;
  return std::string_view(buf.data(), static_cast<std::size_t>(got)).find(kOpusMark) != std::string_view::npos;
}

std::string remuxDesc(const std::string& src, const std::string& dst, bool withSound) {
  std::string desc = strprintf(kVideoPart, escapeForQuotes(src).c_str());
  if (withSound) desc += kSoundPart;
  desc += strprintf(kMuxPart, escapeForQuotes(dst).c_str());
  return desc;
}

RemuxVerdict remuxVerdict(RemuxEnd end, const std::string& errorText, long long dstSize) {
  switch (end) {
    case RemuxEnd::Eos:
      if (dstSize <= 0) return {1, "remux: sortie vide\n"};
      return {0, ""};
    case RemuxEnd::Error:
      return {1, "remux: " + errorText + "\n"};
    case RemuxEnd::Timeout:
      break;
  }
  return {1, ""};
}

int runRemux(const std::string& src, const std::string& dst) {
  gst_init(nullptr, nullptr);
  const auto deadline = SteadyClock::now() + kTimeLimit;
  auto outcome = playOnce(src, dst, tsHasOpus(src), deadline);
  if (outcome && outcome->soundUnfed) outcome = playOnce(src, dst, false, deadline);
  if (!outcome) return 1;

  long long size = -1;
  if (outcome->end == RemuxEnd::Eos) {
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0) size = static_cast<long long>(st.st_size);
  }
  const RemuxVerdict verdict = remuxVerdict(outcome->end, outcome->text, size);
  if (!verdict.errText.empty()) writeErr(verdict.errText);
  return verdict.status;
}

}  // namespace orvane::rec
