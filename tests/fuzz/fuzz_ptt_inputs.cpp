// The intercom's device and mixer input: a stream of hook-switch reports through the hook
// reader's decision, evdev records through the headset keys and a USB button, and amixer's
// output and the kept level's text through the volume decisions. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "intercom/inputs.h"
#include "intercom/volume.h"

using namespace orvane::intercom;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      // Chunks of 3 bytes: a time step in ms, then a 2-byte report.
      HookState hook;
      LedEcho echo;
      InputTime now = InputTime{} + std::chrono::hours(1);
      for (size_t i = 0; i + 3 <= text.size(); i += 3) {
        now += std::chrono::milliseconds(static_cast<unsigned char>(text[i]) * 10);
        const auto report = decodeHookReport(text.substr(i + 1, 2));
        if (!report) continue;
        const HookStep step = hook.onReport(*report, echo, now);
        if (hook.lastLevel != report->lock) __builtin_trap();
        if (step.action == HookAction::Reassert && (step.elapsedMs < 0 || step.elapsedMs >= 1500)) __builtin_trap();
        if (step.action == HookAction::Open || step.action == HookAction::Reassert) echo = LedEcho{true, now};
        if (step.action == HookAction::Kill) echo = LedEcho{false, now};
      }
      break;
    }
    case 1: {
      UsbButtonState hold(usbButton{"x", "hold"});
      UsbButtonState toggle(usbButton{"x", "toggle"});
      InputTime now = InputTime{} + std::chrono::hours(1);
      for (size_t i = 0; i + inputEventBytes <= text.size(); i += inputEventBytes) {
        const auto ev = decodeInputEvent(text.substr(i, inputEventBytes));
        if (!ev) __builtin_trap();
        now += std::chrono::milliseconds(static_cast<unsigned char>(text[i]));
        (void)headsetKeyAction(*ev);
        (void)hold.onEvent(*ev, now);
        (void)toggle.onEvent(*ev, now);
      }
      break;
    }
    default: {
      if (const auto pct = mixerPercent(text); pct && *pct < 0) __builtin_trap();
      const int64_t target = volumeTarget(text);
      const int64_t detour = detourLevel(target);
      if (target < volFloorPct || detour == target || (detour > 100 && detour > target)) __builtin_trap();
      (void)volStateText(std::string(text), "PCM", target);
      break;
    }
  }
  return 0;
}
