#pragma once
// The headset's physical push-to-talk organs and its two lights.
//
// Pure part: decoding of the hook switch's hidraw reports and of 24-byte evdev records, the hook
// reader's decision (latch, kill, flash, LED echo, missed latch), the headset keys and the USB
// buttons (hold, toggle with debounce), and the bytes written to both LEDs. Exact unit tests,
// no clock: callers pass the time.
//
// Threads: one hook reader (`readHook`), one key reader (`readButtons`) and one reader per USB
// button (`readUsbButton`), each started once and never ended; they block in read(2) and hand
// their events to the emitter, which takes the arbiter's mutex. `setHookLEDs` runs on the hook
// reader and on the main thread under the LED lock (the only lock here, never held together
// with the arbiter's); `setMuteLED` runs on the main thread only. Nothing here is on the media
// path: a report costs one read, a decision and at most one short write.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intercom/config.h"
#include "intercom/organs.h"
#include "pttstate/arbiter.h"

namespace orvane::intercom {

using InputClock = pttstate::Clock;
using InputTime = pttstate::TimePoint;  // the zero time point stands for "never"

inline constexpr std::chrono::milliseconds ledEchoWindowMs{800};
inline constexpr std::chrono::milliseconds missedLatchWindow{1500};
inline constexpr std::chrono::milliseconds usbDebounce{300};
inline constexpr std::chrono::seconds inputRetry{3};
inline constexpr size_t hidrawReadBytes = 64;
inline constexpr size_t inputEventBytes = 24;

inline constexpr uint16_t EV_KEY_TYPE = 1;
inline constexpr uint16_t EV_LED_TYPE = 0x11;
inline constexpr uint16_t KEY_MUTE_CODE = 113;
inline constexpr uint16_t BTN_0_CODE = 0x100;
inline constexpr uint16_t LED_MUTE_CODE = 7;

// ---- hidraw: the hook switch ----

// One hook report: bit 0 of byte 1 is the hook level (off-hook = `lock`), bit 4 the flash.
struct HookReport {
  bool lock = false;
  bool flash = false;
};
// Reports shorter than 2 bytes or with another id than 0x03 give nothing.
std::optional<HookReport> decodeHookReport(std::string_view bytes);

// The 3-byte output report that lights (03 01 00) or darkens (03 00 00) the hook LED.
std::array<uint8_t, 3> hookLedReport(bool talking);

// The level last written to the hook LED and when (the zero time: never written).
struct LedEcho {
  bool level = false;
  InputTime at{};
};
// A hook change to the level last written, less than 800 ms after that write.
bool isLedEcho(const LedEcho& echo, bool lock, InputTime now);

enum class HookAction {
  None,      // unchanged level without flash, or a report to skip
  Flash,     // emit Toggle "vert ré-appuyé (flash hook)"
  Echo,      // log the echo line, nothing emitted
  Open,      // light the LED, emit Open "DÉCROCHÉ (verrou)"
  Reassert,  // light the LED again, log the missed latch with `elapsedMs`, nothing emitted
  Kill,      // darken the LED, emit Kill "RACCROCHÉ (coupure générale)"
};
struct HookStep {
  HookAction action = HookAction::None;
  bool lock = false;
  int64_t elapsedMs = 0;
};

// The hook reader's state since the node was last opened, and its decision for one report.
// `echo` is the LED record as read under the LED lock at this report.
struct HookState {
  bool lastLevel = false;
  bool reasserted = false;
  InputTime openedAt{};

  HookStep onReport(const HookReport& r, const LedEcho& echo, InputTime now);
};

// ---- evdev: headset keys and USB buttons ----

struct InputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};
// A 24-byte record of 64-bit Linux (little-endian); other sizes give nothing.
std::optional<InputEvent> decodeInputEvent(std::string_view bytes);
// The record that sets the mute LED: zero time, EV_LED, LED_MUTE, 1 when `muted`.
std::array<uint8_t, inputEventBytes> muteLedRecord(bool muted);

struct OrganAction {
  std::string organ;
  pttstate::Kind kind;
  std::string why;
  bool operator==(const OrganAction&) const = default;
};

// The headset's mute key (toggle on press) and phone button (held while pressed).
std::optional<OrganAction> headsetKeyAction(const InputEvent& ev);

// One USB button: every key of its device counts; "hold" holds while pressed, any other mode
// toggles on a press at least 300 ms after the last accepted one.
struct UsbButtonState {
  explicit UsbButtonState(const usbButton& b) : organ("usb:" + b.Substr), hold(b.Mode == "hold") {}
  std::string organ;
  bool hold;
  InputTime lastToggle{};  // reset at each open of the node

  std::optional<OrganAction> onEvent(const InputEvent& ev, InputTime now);
};

// The node of a USB button among `sortedPaths` (the by-id links matching its pattern, in byte
// order): the first whose last path element contains "event"; "" when none.
std::string usbButtonNode(const std::vector<std::string>& sortedPaths);

// "bouton USB %s : %s (mode %s)", outside text escaped.
std::string usbAnnounceLine(const usbButton& b, const std::string& path);

// ---- the readers and LED writers (threads and devices) ----

// Opens a device node without making it the controlling terminal; only character devices are
// kept (a planted regular file or FIFO is refused). -1 on refusal or failure.
int openDeviceNode(const std::string& path, int accessFlags);

// Runs for ever on the calling thread.
[[noreturn]] void readHook(const std::string& hidrawDev, const emitFn& emit);
[[noreturn]] void readButtons(const std::string& eventDev, const emitFn& emit);
[[noreturn]] void readUsbButton(const usbButton& b, const emitFn& emit);

// Writes the hook LED while the hook reader holds its node open; restarts the echo window.
void setHookLEDs(bool talking);
// Writes the mute LED record to `fd` (nothing when `fd` < 0); write errors are ignored.
void setMuteLED(int fd, bool muted);

}  // namespace orvane::intercom
