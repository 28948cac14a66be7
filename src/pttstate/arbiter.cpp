/*
 * Folds organ events into one microphone state: Apply switches on the kind and changes state_
 * through open and reset, while holders_ tracks the organs holding the microphone in Hold mode.
 * CheckTimeout closes a Lock left open too long, using the time the caller passes.
 */
#include "pttstate/arbiter.h"

namespace orvane::pttstate {

void Arbiter::open(Mode mode, const std::string& organ, TimePoint now) {
  state_.Open = true;
  state_.Mode = mode;
  state_.Owner = organ;
  state_.OpenedAt = now;
}

void Arbiter::reset() {
  state_ = State{};
  holders_.clear();
}

std::pair<State, bool> Arbiter::Apply(const std::string& organ, Kind kind, TimePoint now) {
  // Taken before the switch so the result reports only a change of openness; a second organ's
  // HoldStart returns false.
  const bool wasOpen = state_.Open;
  switch (kind) {
    case Kind::Toggle:
      if (state_.Open) {
        reset();
      } else {
        open(Mode::Lock, organ, now);
      }
      break;
    case Kind::HoldStart:
      if (!state_.Open) {
        // The first holder goes in before opening, so holders_ is never empty while Hold is open.
        holders_.insert(organ);
        open(Mode::Hold, organ, now);
      } else if (state_.Mode == Mode::Hold) {
        holders_.insert(organ);
      }
      // A latched microphone ignores holds: its holder would otherwise close it on release.
      break;
    case Kind::HoldEnd:
      if (state_.Open && state_.Mode == Mode::Hold) {
        holders_.erase(organ);
        // With A and B holding, A's release leaves it open and B's closes it.
        if (holders_.empty()) reset();
      }
      break;
    case Kind::Open:
      open(Mode::Lock, organ, now);
      // Clearing holders means a later HoldEnd, which needs Hold mode, cannot close the latch;
      // OpenedAt is re-stamped, restarting the timeout.
      holders_.clear();
      break;
    case Kind::Close:
    case Kind::Kill:
      reset();
      break;
  }
  return {state_, state_.Open != wasOpen};
}

bool Arbiter::CheckTimeout(TimePoint now, std::chrono::nanoseconds lockTimeout) {
  if (lockTimeout <= std::chrono::nanoseconds::zero()) return false;
  if (!state_.Open || state_.Mode != Mode::Lock) return false;
  // Strictly longer: an elapsed time equal to the timeout stays open.
  if (now - state_.OpenedAt <= lockTimeout) return false;
  reset();
  return true;
}

}  // namespace orvane::pttstate
