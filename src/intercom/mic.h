#pragma once
// The microphone application's decisions: from the arbiter's state, the last release and what
// was applied last, whether the microphone is open, whether the half-duplex listening channels
// are ducked (800 ms past the release), and what changes; the text of intercom.state and of the
// lines. Pure, exact unit tests; the supervisor's 100 ms step (main thread) applies the result
// to the talk gate, the listening mutes, the LEDs, the state file and the log.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pttstate/arbiter.h"

namespace orvane::intercom {

inline constexpr std::chrono::milliseconds pttHangoverMs{800};
inline constexpr const char* MicStateFile = "/dev/shm/zelv-orvane/intercom.state";

struct MicStep {
  bool mic = false;       // the microphone is open
  bool duck = false;      // the TALK listening channels are silent
  bool apply = false;     // something changed (or the first run): the ducking is applied
  bool micBlock = false;  // the microphone changed (or the first run): gate, LEDs, file, line
};

// `lastReleaseNs` and `nowNs` on the same (monotonic) clock; 0 means never released.
MicStep micStep(const pttstate::State& st, int64_t lastReleaseNs, int64_t nowNs, bool micApplied, bool duckApplied,
                bool first);

// "hold" or "lock" while open, "" when closed.
std::string micMode(const pttstate::State& st, bool mic);

// intercom.state: {"channels":[...]|null,"mode":...,"source":...,"talking":...} and "\n".
std::string micStateText(const std::vector<std::string>& talk, const std::string& mode, const std::string& source,
                         bool talking);

// "micro OUVERT par %s (%s) — half-duplex sur [%s]", outside text escaped.
std::string micOpenLine(const std::string& owner, const std::string& mode, const std::vector<std::string>& talk);
// "⏱ verrou parlé expiré (%d s) — micro fermé".
std::string lockExpiredLine(int64_t lockTimeoutSeconds);

}  // namespace orvane::intercom
