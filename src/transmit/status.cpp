/*
 * Turns sampled counters, clock readings and the SRT sink's statistics into the supervisor's
 * status line, its schedule, and its stall and silence checks. statNum reads one statistics field
 * whatever its numeric type, and srtFigures gathers four of them for statusLine. statusFigures and
 * kbpsOver turn counter differences into rates, and statusDue decides which whole seconds print a
 * line. peerDownFor measures the receiver's silence and roundedDownSeconds rounds it for the red
 * alarm. frameSilence and frameSilenceBudget give the figures stallReason prints. Every function
 * works only on its arguments, and no state is kept between calls.
 */
#include "transmit/status.h"

#include <limits>

#include "common/duration.h"
#include "common/format.h"
#include "common/log.h"

namespace orvane::transmit {

// Each of the four fields is read on its own, so a missing field becomes 0 while the others keep
// their values. A null structure gives all zeros.
SrtFigures srtFigures(const GstStructure* s) {
  return SrtFigures{statNum(s, "rtt-ms"), statNum(s, "packets-sent-lost"), statNum(s, "packets-retransmitted"),
                    statNum(s, "packets-sent-dropped")};
}

double statNum(const GstStructure* s, const char* field) {
  if (s == nullptr || field == nullptr) return 0;
  // gst_structure_get_* returns false when the field is absent or holds another type, so at most
  // one of these branches succeeds. The fixed order only decides which getter is asked first.
  if (guint64 u64 = 0; gst_structure_get_uint64(s, field, &u64)) return static_cast<double>(u64);
  if (gint64 i64 = 0; gst_structure_get_int64(s, field, &i64)) return static_cast<double>(i64);
  if (gint i = 0; gst_structure_get_int(s, field, &i)) return static_cast<double>(i);
  if (guint u = 0; gst_structure_get_uint(s, field, &u)) return static_cast<double>(u);
  if (gdouble d = 0; gst_structure_get_double(s, field, &d)) return d;
  return 0;
}

StatusLine statusLine(double fps, double mbps, const std::optional<SrtFigures>& st, int64_t curBitrate,
                      int64_t bitrate, int64_t downWholeSeconds, const std::string& host, int64_t port) {
  // Silence comes before statistics: while the receiver is silent, the red alarm replaces the
  // plain line even when statistics are present.
  if (downWholeSeconds > 0) {
    return {log::Red,
            strprintf("%4.0f fps  %5.2f Mb/s  ⚠ AUCUN RÉCEPTEUR depuis %s — le flux ne va NULLE PART "
                      "(cible srt://%s:%lld)",
                      fps, mbps, durationText(downWholeSeconds).c_str(), host.c_str(),
                      static_cast<long long>(port))};
  }
  if (st) {
    // The note appears only when the rate controller's current rate differs from the configured
    // one. For example, curBitrate 3000 against bitrate 4000 appends "  débit 3000kb".
    const std::string abrNote =
        curBitrate != bitrate ? strprintf("  débit %lldkb", static_cast<long long>(curBitrate)) : "";
    return {log::Plain,
            strprintf("%4.0f fps  %5.2f Mb/s  RTT %5.1f ms  perdus %.0f  retrans %.0f  jetés %.0f%s", fps,
                      mbps, st->rttMs, st->lost, st->retrans, st->dropped, abrNote.c_str())};
  }
  return {log::Yellow, strprintf("%4.0f fps  %5.2f Mb/s  (srtsink sans statistiques)", fps, mbps)};
}

std::pair<double, double> statusFigures(int64_t frames, int64_t logFrames, int64_t bytes, int64_t logBytes,
                                        int64_t interval) {
  // Guards the division. With interval 10, 250 new frames and 12 500 000 new bytes give 25 fps and
  // 12 500 000 x 8 / 1 000 000 / 10 = 10 Mb/s.
  if (interval <= 0) return {0, 0};
  const double iv = static_cast<double>(interval);
  const double fps = static_cast<double>(frames - logFrames) / iv;
  const double mbps = static_cast<double>(bytes - logBytes) * 8 / 1'000'000 / iv;
  return {fps, mbps};
}

bool statusDue(int64_t secsSinceStart, int64_t statsInterval) {
  // With interval 5, seconds 5, 10 and 15 are due. Second 0 is never due, so the first line waits
  // for a full interval.
  return statsInterval > 0 && secsSinceStart > 0 && secsSinceStart % statsInterval == 0;
}

int64_t roundedDownSeconds(std::chrono::nanoseconds d) {
  constexpr int64_t perSecond = 1'000'000'000;
  const int64_t ns = d.count();
  // Worked cases: 1.5 s gives whole 1 and rest 500 000 000, which rounds up to 2. -1.5 s gives -2.
  // 1.4999 s stays 1.
  const int64_t whole = ns / perSecond;  // toward zero
  const int64_t rest = ns % perSecond;   // same sign as ns
  if (rest >= perSecond / 2) return whole + 1;
  if (rest <= -perSecond / 2) return whole - 1;
  return whole;
}

std::chrono::nanoseconds peerDownFor(bool running, std::chrono::steady_clock::time_point wireOkAt,
                                     std::chrono::steady_clock::time_point now, int64_t peerTimeout) {
  using std::chrono::nanoseconds;
  // A default-constructed time_point means the wire was never seen working, so no silence is
  // counted yet.
  if (!running || wireOkAt == std::chrono::steady_clock::time_point{} || peerTimeout <= 0) {
    return nanoseconds::zero();
  }
  // A timeout longer than the clock can count is never reached.
  constexpr int64_t maxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  // The comparison below converts seconds(peerTimeout) to nanoseconds, so a value above about
  // 9.2e9 s would overflow int64 there.
  if (peerTimeout > maxSeconds) return nanoseconds::zero();
  const nanoseconds d = std::chrono::duration_cast<nanoseconds>(now - wireOkAt);
  // The result is therefore either zero or at least peerTimeout whole seconds, never a short
  // silence.
  if (d < std::chrono::seconds(peerTimeout)) return nanoseconds::zero();
  return d;
}

double frameSilenceBudget(int64_t totalFrames, int64_t stallTimeout, int64_t startTimeout) {
  // A total of zero means no frame has been encoded yet in this process, so the longer start
  // budget applies.
  return static_cast<double>(totalFrames == 0 ? startTimeout : stallTimeout);
}

double frameSilence(int64_t nowNs, int64_t lastFrameNs) {
  // The result is negative when lastFrameNs lies after nowNs.
  return static_cast<double>(nowNs - lastFrameNs) / 1e9;
}

std::string stallReason(double silence, double budget) {
  return strprintf("aucune trame depuis %.0f s (seuil %.0f s) — caméra gelée ou pipeline calé", silence,
                   budget);
}

double kbpsOver(int64_t bytesNow, int64_t bytesBefore, double dtSeconds) {
  // The negated test also rejects NaN, because every comparison with NaN is false. For example,
  // 250 000 bytes over 0.25 s gives 250 000 x 8 / 1000 / 0.25 = 8000 kb/s.
  if (!(dtSeconds > 0)) return 0;
  return static_cast<double>(bytesNow - bytesBefore) * 8 / 1000 / dtSeconds;
}

}  // namespace orvane::transmit
