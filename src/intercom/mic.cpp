/*
 * Turns the arbiter's state into what the supervisor's fast step applies: micStep decides whether
 * the microphone is open, whether the TALK channels are ducked and what changed since the last
 * application, while micMode, micStateText and the two line builders give the mode word, the state
 * file's JSON and the log lines. Each function depends only on its arguments.
 */
#include "intercom/mic.h"

#include "common/format.h"
#include "common/json.h"
#include "common/log.h"

namespace orvane::intercom {

MicStep micStep(const pttstate::State& st, int64_t lastReleaseNs, int64_t nowNs, bool micApplied, bool duckApplied,
                bool first) {
  MicStep s;
  s.mic = st.Open;
  // Worked case: with the 800 ms hangover, a release at 1 000 000 000 ns keeps ducking at 1 500
  // 000 000 ns (500 ms) and stops at 1 900 000 000 ns (900 ms).
  const int64_t hangNs = std::chrono::nanoseconds(pttHangoverMs).count();
  // The difference is taken only when both are real times, so it cannot overflow.
  s.duck = s.mic || (lastReleaseNs != 0 && nowNs >= lastReleaseNs && nowNs - lastReleaseNs < hangNs);
  // On the first run the gate, lights, file and line are written even when the state matches
  // micApplied, so that they start from a known value.
  s.micBlock = first || s.mic != micApplied;
  s.apply = s.micBlock || s.duck != duckApplied;
  return s;
}

std::string micMode(const pttstate::State& st, bool mic) {
  if (!mic) return "";
  return st.Mode == pttstate::Mode::Hold ? "hold" : "lock";
}

std::string micStateText(const std::vector<std::string>& talk, const std::string& mode, const std::string& source,
                         bool talking) {
  json::Writer w;
  w.beginObject();
  w.key("channels");
  // An empty TALK list is written as null, not as an empty array.
  if (talk.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const std::string& c : talk) w.string(c);
    w.endArray();
  }
  w.key("mode");
  w.string(mode);
  w.key("source");
  w.string(source);
  w.key("talking");
  w.boolean(talking);
  w.endObject();
  return w.text() + "\n";
}

std::string micOpenLine(const std::string& owner, const std::string& mode, const std::vector<std::string>& talk) {
  std::string joined;
  for (size_t i = 0; i < talk.size(); ++i) joined += (i ? "," : "") + talk[i];
  return strprintf("micro OUVERT par %s (%s) — half-duplex sur [%s]", log::escapeControl(owner).c_str(), mode.c_str(),
                   log::escapeControl(joined).c_str());
}

std::string lockExpiredLine(int64_t lockTimeoutSeconds) {
  return strprintf("⏱ verrou parlé expiré (%lld s) — micro fermé", static_cast<long long>(lockTimeoutSeconds));
}

}  // namespace orvane::intercom
