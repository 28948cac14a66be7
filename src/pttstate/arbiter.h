#pragma once
// The push-to-talk arbiter: folds the events of every organ (hook switch, headset keys, USB
// buttons, control-socket senders) into one microphone state, latched (Lock) or held (Hold).
// Pure: no clock, no log, no I/O; the caller passes the time. Not thread-safe: the intercom
// holds its one arbiter mutex around every call (organ readers through the emitter, the main
// thread for the lock timeout). Never on the media path.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace orvane::pttstate {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;  // the zero (default) time point while closed

// Kind of an organ event. Values outside the six are accepted and have no effect.
enum class Kind : long { Toggle = 0, HoldStart = 1, HoldEnd = 2, Open = 3, Close = 4, Kill = 5 };

enum class Mode : long { Lock = 0, Hold = 1 };

struct State {
  bool Open = false;
  pttstate::Mode Mode = pttstate::Mode::Lock;  // meaningless while closed, where it reads Lock
  std::string Owner;       // the organ that opened the microphone; empty while closed
  TimePoint OpenedAt{};    // when it was opened or re-opened by an Open event

  bool operator==(const State&) const = default;
};

class Arbiter {
 public:
  // Applies one event from `organ` at `now`. Returns the state after the event and whether the
  // microphone's openness changed (an owner change or a Hold-to-Lock switch is no change).
  std::pair<State, bool> Apply(const std::string& organ, Kind kind, TimePoint now);
  // Closes a latched microphone open for strictly longer than `lockTimeout`; a timeout of zero
  // or less is off and a held microphone never times out. True when it closed.
  bool CheckTimeout(TimePoint now, std::chrono::nanoseconds lockTimeout);
  State state() const { return state_; }
  const std::set<std::string>& holders() const { return holders_; }

 private:
  void open(pttstate::Mode mode, const std::string& organ, TimePoint now);
  void reset();

  State state_;
  std::set<std::string> holders_;
};

// A new arbiter in the rest state (closed, no holders).
inline Arbiter New() { return Arbiter{}; }

}  // namespace orvane::pttstate
