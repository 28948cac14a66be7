/*
 * Tests the decoding of headset and USB input. Raw hidraw hook reports become lock and flash
 * levels, and `HookState` turns that sequence into actions, using the time the LED was last
 * written to tell headset echoes from real on-hook. Evdev records are decoded into events and then
 * mapped to `OrganAction`s, either by fixed headset keys or by `UsbButtonState` in hold or toggle
 * mode. The last tests cover choosing and opening the device node.
 */
#include "intercom/inputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testdir.h"

using namespace orvane::intercom;
using orvane::pttstate::Kind;
using namespace std::chrono_literals;

namespace {

// The zero `InputTime` means "never", as in `LedEcho{}` or an unset `openedAt`, so test times
// start well after it.
const InputTime t0 = InputTime{} + 1000s;  // a time well after the zero time

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Builds a 24-byte evdev record: a 16-byte time stamp, then little-endian `type` at 16, `code` at
// 18 and `value` at 20. For example, a value of -1 becomes u = 0xffffffff, which is four 0xff
// bytes.
std::string record(uint16_t type, uint16_t code, int32_t value) {
  std::string s(24, '\0');
  s[5] = 0x7f;  // a time stamp is ignored
  s[16] = static_cast<char>(type & 0xff);
  s[17] = static_cast<char>(type >> 8);
  s[18] = static_cast<char>(code & 0xff);
  s[19] = static_cast<char>(code >> 8);
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) s[20 + i] = static_cast<char>((u >> (8 * i)) & 0xff);
  return s;
}

// A report needs at least two bytes and must start with 3. In byte 1, bit 0x01 is lock and bit
// 0x10 is flash. In 0xee both of those bits are clear. Bytes after the second are ignored.
TEST(HookReport, Decoding) {
  struct Case {
    std::string in;
    bool some;
    bool lock;
    bool flash;
  } cases[] = {
      {bytes({3, 1}), true, true, false},      {bytes({3, 0}), true, false, false},
      {bytes({3, 0x11, 9, 9}), true, true, true}, {bytes({3, 0x10}), true, false, true},
      {bytes({3, 0xee}), true, false, false},  // other bits ignored
      {bytes({3}), false, false, false},       {bytes({2, 1}), false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    auto r = decodeHookReport(c.in);
    ASSERT_EQ(r.has_value(), c.some) << testing::PrintToString(c.in);
    if (r) {
      EXPECT_EQ(r->lock, c.lock);
      EXPECT_EQ(r->flash, c.flash);
    }
  }
  // The LED report is id 3, then 1 or 0 for lit, then a zero byte.
  EXPECT_EQ(hookLedReport(true), (std::array<uint8_t, 3>{3, 1, 0}));
  EXPECT_EQ(hookLedReport(false), (std::array<uint8_t, 3>{3, 0, 0}));
}

// A report is an echo only if it shows the level last written to the LED less than 800 ms ago. At
// 799 ms it is an echo; at 800 ms it is not.
TEST(HookReport, EchoWindow) {
  const LedEcho lit{true, t0};
  EXPECT_TRUE(isLedEcho(lit, true, t0 + 799ms));
  EXPECT_FALSE(isLedEcho(lit, true, t0 + 800ms));
  EXPECT_FALSE(isLedEcho(lit, false, t0 + 10ms));
  EXPECT_FALSE(isLedEcho(LedEcho{}, false, t0));  // nothing written yet: no echo
}

// The first report only records the level. A fall soon after opening gives `Reassert` once,
// reporting 400 ms since the open. After that, the next fall is `Kill`.
TEST(HookState, OffHookThenMissedLatchThenKill) {
  HookState h;
  const LedEcho none;
  EXPECT_EQ(h.onReport({false, false}, none, t0).action, HookAction::None);  // first report, level 0
  EXPECT_EQ(h.onReport({true, false}, none, t0).action, HookAction::Open);
  // The level falls 400 ms after the latch: the latch is re-asserted once, nothing emitted.
  HookStep s = h.onReport({false, false}, LedEcho{true, t0}, t0 + 400ms);
  EXPECT_EQ(s.action, HookAction::Reassert);
  EXPECT_EQ(s.elapsedMs, 400);
  EXPECT_FALSE(h.lastLevel);
  // The headset shows level 1 again within the window of the re-lit LED: an echo.
  s = h.onReport({true, false}, LedEcho{true, t0 + 400ms}, t0 + 500ms);
  EXPECT_EQ(s.action, HookAction::Echo);
  EXPECT_TRUE(s.lock);
  EXPECT_EQ(h.onReport({true, false}, LedEcho{true, t0 + 400ms}, t0 + 600ms).action, HookAction::None);
  // A second fall before a new off-hook is a real on-hook, even within 1.5 s.
  EXPECT_EQ(h.onReport({false, false}, LedEcho{true, t0 + 400ms}, t0 + 1300ms).action, HookAction::Kill);
}

// A fall 1500 ms after the open is already outside the re-assertion window. The re-assertion is
// armed again by the next `Open`.
TEST(HookState, OnHookAfterTheWindowKills) {
  HookState h;
  EXPECT_EQ(h.onReport({true, false}, LedEcho{}, t0).action, HookAction::Open);
  EXPECT_EQ(h.onReport({false, false}, LedEcho{true, t0}, t0 + 1500ms).action, HookAction::Kill);
  // A new off-hook re-arms the re-assertion.
  EXPECT_EQ(h.onReport({true, false}, LedEcho{false, t0 + 1500ms}, t0 + 3s).action, HookAction::Open);
  EXPECT_EQ(h.onReport({false, false}, LedEcho{true, t0 + 3s}, t0 + 3100ms).action, HookAction::Reassert);
}

// `Flash` is reported only when the level stays the same. An echo updates `lastLevel` but does not
// set `openedAt`, so it does not count as an open.
TEST(HookState, FlashOnlyWithoutLevelChange) {
  HookState h;
  EXPECT_EQ(h.onReport({true, false}, LedEcho{}, t0).action, HookAction::Open);
  EXPECT_EQ(h.onReport({true, true}, LedEcho{}, t0 + 5s).action, HookAction::Flash);
  EXPECT_EQ(h.onReport({true, false}, LedEcho{}, t0 + 6s).action, HookAction::None);
  // 03 10 while the level was 1: an on-hook change, the flash is not reported.
  EXPECT_EQ(h.onReport({false, true}, LedEcho{}, t0 + 7s).action, HookAction::Kill);
  // An echo of a level change still moves the level seen.
  HookState e;
  EXPECT_EQ(e.onReport({true, false}, LedEcho{true, t0}, t0 + 100ms).action, HookAction::Echo);
  EXPECT_TRUE(e.lastLevel);
  EXPECT_EQ(e.openedAt, InputTime{});
}

// Decoding needs exactly 24 bytes, so 23 or 25 fail. The mute LED record is type 0x11 and code 7
// with a zero time stamp, which is why byte 5 is cleared in `expect`.
TEST(InputEvent, DecodeAndMuteLed) {
  auto ev = decodeInputEvent(record(1, 0x100, -1));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, 1);
  EXPECT_EQ(ev->code, 0x100);
  EXPECT_EQ(ev->value, -1);
  EXPECT_FALSE(decodeInputEvent(record(1, 1, 1).substr(0, 23)));
  EXPECT_FALSE(decodeInputEvent(record(1, 1, 1) + "x"));
  for (bool muted : {true, false}) {
    const auto rec = muteLedRecord(muted);
    const std::string expect = record(0x11, 7, muted ? 1 : 0).replace(5, 1, 1, '\0');
    EXPECT_EQ(std::string(rec.begin(), rec.end()), expect);
  }
}

// Key 113 toggles mute on press only. Key 0x100 starts a hold on press and ends it on release.
// Repeats (value 2) and records of any type other than 1 give nothing.
TEST(InputEvent, HeadsetKeys) {
  struct Case {
    uint16_t type, code;
    int32_t value;
    std::optional<OrganAction> want;
  } cases[] = {
      {1, 113, 1, OrganAction{"jabra:mute", Kind::Toggle, "bascule mute"}},
      {1, 113, 0, std::nullopt},
      {1, 113, 2, std::nullopt},
      {1, 0x100, 1, OrganAction{"jabra:btn0", Kind::HoldStart, "bouton téléphone appuyé"}},
      {1, 0x100, 2, std::nullopt},
      {1, 0x100, 0, OrganAction{"jabra:btn0", Kind::HoldEnd, "bouton téléphone relâché"}},
      {4, 113, 1, std::nullopt},  // not EV_KEY
      {1, 114, 1, std::nullopt},  // another key
  };
  for (const Case& c : cases) EXPECT_EQ(headsetKeyAction({c.type, c.code, c.value}), c.want) << c.code << "/" << c.value;
}

// In hold mode the key code does not matter. A value of 1 starts a hold, 2 is ignored, and any
// other value of type 1, including 7, ends it.
TEST(UsbButton, HoldMode) {
  UsbButtonState b(usbButton{"Pedal", "hold"});
  EXPECT_EQ(b.onEvent({1, 30, 1}, t0), (OrganAction{"usb:Pedal", Kind::HoldStart, "appui"}));
  EXPECT_EQ(b.onEvent({1, 30, 2}, t0), std::nullopt);
  EXPECT_EQ(b.onEvent({4, 30, 0}, t0), std::nullopt);
  EXPECT_EQ(b.onEvent({1, 31, 0}, t0), (OrganAction{"usb:Pedal", Kind::HoldEnd, "relâché"}));
  EXPECT_EQ(b.onEvent({1, 31, 7}, t0), (OrganAction{"usb:Pedal", Kind::HoldEnd, "relâché"}));
}

// Any mode other than exactly "hold" toggles, including "Hold". Presses closer than 300 ms to the
// last accepted press are dropped. Here 300 ms is accepted, so 599 ms (only 299 ms later) is
// dropped and 600 ms is accepted. Releases give nothing.
TEST(UsbButton, ToggleDebounce) {
  for (const char* mode : {"toggle", "", "Hold"}) {
    UsbButtonState b(usbButton{"Key", mode});
    const OrganAction clic{"usb:Key", Kind::Toggle, "clic"};
    EXPECT_EQ(b.onEvent({1, 2, 1}, t0), clic) << mode;
    EXPECT_EQ(b.onEvent({1, 2, 0}, t0 + 100ms), std::nullopt);
    EXPECT_EQ(b.onEvent({1, 2, 1}, t0 + 200ms), std::nullopt);  // debounced
    EXPECT_EQ(b.onEvent({1, 2, 1}, t0 + 300ms), clic);
    EXPECT_EQ(b.onEvent({1, 2, 1}, t0 + 599ms), std::nullopt);  // the ignored press does not count
    EXPECT_EQ(b.onEvent({1, 2, 1}, t0 + 600ms), clic);
  }
}

// From these three entries the `-event-kbd` node is chosen. A match in a directory name does not
// count.
TEST(UsbButton, NodeChoiceAndLine) {
  EXPECT_EQ(usbButtonNode({"/dev/input/by-id/usb-Foot-if01-kbd", "/dev/input/by-id/usb-Foot-event-kbd",
                           "/dev/input/by-id/usb-Foot-if02-event-mouse"}),
            "/dev/input/by-id/usb-Foot-event-kbd");
  EXPECT_EQ(usbButtonNode({"/dev/input/event-dir/usb-Foot"}), "");  // only the last element counts
  EXPECT_EQ(usbButtonNode({}), "");
  // Control bytes in the button name are written as `\x1b`.
  EXPECT_EQ(usbAnnounceLine(usbButton{"Foot\x1b", "hold"}, "/dev/input/by-id/x-event"),
            "bouton USB Foot\\x1b : /dev/input/by-id/x-event (mode hold)");
}

}  // namespace

namespace {

// Regular files, FIFOs and missing paths are refused with -1. A FIFO is refused at once rather
// than blocking on open. An accepted node is left blocking and close-on-exec.
TEST(DeviceNode, OnlyCharacterDevicesAreOpened) {
  orvane::testing::TestDir dir;
  const std::string plain = dir / "plain";
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(openDeviceNode(plain, O_RDONLY), -1);
  EXPECT_EQ(openDeviceNode(fifo, O_RDONLY), -1);  // refused without waiting for a writer
  EXPECT_EQ(openDeviceNode(dir / "missing", O_RDONLY), -1);
  const int fd = openDeviceNode("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // reads block again once accepted
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
