#pragma once
// The watchdog's pure pieces: the status line and its figures, its schedule, the receiver's
// silence, the frame-silence budget and its rebuild reason, the rate over one control tick,
// and the reader of the SRT sink's statistics fields. No clock, file or pipeline is touched
// here: the supervisor samples those and passes the values in.
// Called from the supervisor thread (1 s watchdog tick, 250 ms control tick). Not on the media
// path; a few float operations and one text per status line.
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::transmit {

// A field of the statistics structure as a double: read as uint64, int64, int, uint, then
// double, the first that fits the field's type; 0 for an absent field, another type or a null
// structure.
double statNum(const GstStructure* s, const char* field);

// The SRT figures of the plain status line, already read through statNum.
struct SrtFigures {
  double rttMs = 0, lost = 0, retrans = 0, dropped = 0;
};

// The status-line figures of an SRT sink's statistics ("rtt-ms", "packets-sent-lost",
// "packets-retransmitted", "packets-sent-dropped"), each through statNum.
SrtFigures srtFigures(const GstStructure* s);

struct StatusLine {
  std::string_view color;  // one of the log colours
  std::string text;
};

// The one status line of a due tick:
// - downWholeSeconds > 0 (the receiver's silence, rounded by roundedDownSeconds): the red alarm
//   naming the control-room target;
// - else, with statistics: the plain line, ending with "  débit %dkb" when the rate controller
//   has moved the encoder (curBitrate != bitrate);
// - else the yellow line without statistics.
// A silence that counts is always at least one whole second (the timeout is whole seconds >= 1),
// so its rounded value is > 0 exactly when the silence is.
StatusLine statusLine(double fps, double mbps, const std::optional<SrtFigures>& st, int64_t curBitrate,
                      int64_t bitrate, int64_t downWholeSeconds, const std::string& host, int64_t port);

// Frames per second and Mb/s since the previous line, over the nominal interval.
// {0, 0} for an interval <= 0 (no line is ever due then).
std::pair<double, double> statusFigures(int64_t frames, int64_t logFrames, int64_t bytes, int64_t logBytes,
                                        int64_t interval);

// Whether the status line is due at `secsSinceStart` whole seconds of the pipeline's life:
// lines at interval, 2 x interval, ...; never for an interval <= 0.
bool statusDue(int64_t secsSinceStart, int64_t statsInterval);

// A duration in whole seconds, halves away from zero.
int64_t roundedDownSeconds(std::chrono::nanoseconds d);

// How long the receiver has been silent, when that is at least peerTimeout seconds; else zero.
// Zero also when no pipeline runs, wireOkAt is unset (the clock's epoch) or peerTimeout <= 0.
std::chrono::nanoseconds peerDownFor(bool running, std::chrono::steady_clock::time_point wireOkAt,
                                     std::chrono::steady_clock::time_point now, int64_t peerTimeout);

// The longest allowed silence of the encoder, in seconds: startTimeout until the first encoded
// frame of the process, stallTimeout afterwards.
double frameSilenceBudget(int64_t totalFrames, int64_t stallTimeout, int64_t startTimeout);

// Seconds (with nanosecond fraction) from lastFrameNs to nowNs, both wall-clock nanoseconds.
double frameSilence(int64_t nowNs, int64_t lastFrameNs);

// The rebuild reason of a frozen camera or stalled pipeline (both figures printed whole).
std::string stallReason(double silence, double budget);

// kb/s of a byte counter over dtSeconds: (now - before) x 8 / 1000 / dt; 0 when dt <= 0 or is
// not a number. Negative when the counter went back.
double kbpsOver(int64_t bytesNow, int64_t bytesBefore, double dtSeconds);

}  // namespace orvane::transmit
