/*
 * Three loops turn headset and USB button input into actions handed to an emit callback. readHook
 * feeds hidraw reports to HookState; readButtons and readUsbButton decode fixed-size input records
 * through headsetKeyAction and UsbButtonState. Each names its thread, reopens its node after an
 * error or unplugging with inputRetry between tries, and never returns. The hook reader publishes
 * its open descriptor in one process-wide LedShared, so setHookLEDs can light the LED from another
 * thread and log the write as an echo; the report the headset then sends back is not taken for a
 * press.
 */
#include "intercom/inputs.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/log.h"
#include "intercom/discovery.h"

namespace orvane::intercom {

using pttstate::Kind;

namespace {

// Both decoders read little-endian regardless of host order. le32 assembles in uint32_t so that
// only the final cast gives the sign.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t le32(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

// The hook LED's node as the hook reader holds it, and the echo record; all under ledEchoMu.
struct LedShared {
  std::mutex ledEchoMu;
  int hidrawLED = -1;
  LedEcho echo;
};

// A function-local static, initialised once in a thread-safe way and shared by the hook reader and
// every setHookLEDs caller.
LedShared& led() {
  static LedShared shared;
  return shared;
}

void sleepRetry() { std::this_thread::sleep_for(inputRetry); }

// Reads one whole record of `buf.size()` bytes (a terminal may hand it over in pieces). False
// on a read error or the end of the device.
bool readRecord(int fd, std::array<unsigned char, inputEventBytes>& buf) {
  // Short reads accumulate and EINTR retries. Any failure drops the partial record, since the
  // caller then reopens the node.
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the LED stays as it was; the next write tries again
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<HookReport> decodeHookReport(std::string_view bytes) {
  // The first byte must be 0x03 and a second byte must follow. Its bit 0 is the lock level and bit
  // 4 the flash flag, so 0x11 gives lock with flash.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x03) return std::nullopt;
  const auto b = static_cast<unsigned char>(bytes[1]);
  return HookReport{(b & 0x01) != 0, (b & 0x10) != 0};
}

std::array<uint8_t, 3> hookLedReport(bool talking) {
  return {0x03, static_cast<uint8_t>(talking ? 0x01 : 0x00), 0x00};
}

// An echo needs both the level last written and an arrival within ledEchoWindowMs of that write.
bool isLedEcho(const LedEcho& echo, bool lock, InputTime now) {
  return echo.level == lock && now - echo.at < ledEchoWindowMs;
}

// An unchanged level only passes a flash through. A rise opens and starts the latch window. The
// first fall within missedLatchWindow of the open is reasserted; other falls kill. Example: open
// at t and fall at t+150 ms inside the window gives Reassert with 150. The LED write then makes
// the next true report an echo, which updates lastLevel without reopening, so the next fall gives
// Kill. A fall before any open also kills.
HookStep HookState::onReport(const HookReport& r, const LedEcho& echo, InputTime now) {
  if (r.lock == lastLevel) return {r.flash ? HookAction::Flash : HookAction::None, r.lock, 0};
  lastLevel = r.lock;
  if (isLedEcho(echo, r.lock, now)) return {HookAction::Echo, r.lock, 0};
  if (r.lock) {
    openedAt = now;
    reasserted = false;
    return {HookAction::Open, true, 0};
  }
  if (!reasserted && openedAt != InputTime{} && now - openedAt < missedLatchWindow) {
    reasserted = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - openedAt).count();
    return {HookAction::Reassert, false, static_cast<int64_t>(ms)};
  }
  return {HookAction::Kill, false, 0};
}

// Only a record of exactly inputEventBytes is decoded; the first 16 bytes are skipped and type,
// code and value read at 16, 18 and 20.
std::optional<InputEvent> decodeInputEvent(std::string_view bytes) {
  if (bytes.size() != inputEventBytes) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return InputEvent{le16(p + 16), le16(p + 18), le32(p + 20)};
}

// Same layout with the first 16 bytes zeroed. Writing it to the event node asks the kernel to set
// the mute LED.
std::array<uint8_t, inputEventBytes> muteLedRecord(bool muted) {
  std::array<uint8_t, inputEventBytes> rec{};
  rec[16] = EV_LED_TYPE;
  rec[18] = LED_MUTE_CODE;
  rec[20] = muted ? 1 : 0;
  return rec;
}

// The mute key toggles on press (value 1) only. The phone button maps press and release (0) to
// hold start and end. Repeats (2) and other keys give nothing.
std::optional<OrganAction> headsetKeyAction(const InputEvent& ev) {
  if (ev.type != EV_KEY_TYPE) return std::nullopt;
  if (ev.code == KEY_MUTE_CODE && ev.value == 1) return OrganAction{"jabra:mute", Kind::Toggle, "bascule mute"};
  if (ev.code == BTN_0_CODE && ev.value == 1) {
    return OrganAction{"jabra:btn0", Kind::HoldStart, "bouton téléphone appuyé"};
  }
  if (ev.code == BTN_0_CODE && ev.value == 0) {
    return OrganAction{"jabra:btn0", Kind::HoldEnd, "bouton téléphone relâché"};
  }
  return std::nullopt;
}

// Autorepeat is dropped. Hold mode passes every press and every release. Toggle mode keeps presses
// only and drops one within usbDebounce of the last accepted press; a dropped press does not
// restart the window.
std::optional<OrganAction> UsbButtonState::onEvent(const InputEvent& ev, InputTime now) {
  if (ev.type != EV_KEY_TYPE || ev.value == 2) return std::nullopt;
  if (hold) {
    if (ev.value == 1) return OrganAction{organ, Kind::HoldStart, "appui"};
    return OrganAction{organ, Kind::HoldEnd, "relâché"};
  }
  if (ev.value != 1) return std::nullopt;
  if (lastToggle != InputTime{} && now - lastToggle < usbDebounce) return std::nullopt;
  lastToggle = now;
  return OrganAction{organ, Kind::Toggle, "clic"};
}

// Returns the first path in the given order whose last element contains "event", passing over
// hidraw and other nodes of the same device.
std::string usbButtonNode(const std::vector<std::string>& sortedPaths) {
  for (const std::string& p : sortedPaths) {
    const size_t slash = p.rfind('/');
    const std::string_view base = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    if (base.find("event") != std::string_view::npos) return p;
  }
  return {};
}

std::string usbAnnounceLine(const usbButton& b, const std::string& path) {
  return strprintf("bouton USB %s : %s (mode %s)", log::escapeControl(b.Substr).c_str(),
                   log::escapeControl(path).c_str(), log::escapeControl(b.Mode).c_str());
}

// O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor
// out of children. Anything but a character device is closed and refused.
int openDeviceNode(const std::string& path, int accessFlags) {
  const int fd = ::open(path.c_str(), accessFlags | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // The non-blocking open only keeps a planted FIFO from stalling us; reads then block again.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Holding ledEchoMu over both the echo record and the write keeps the reader from withdrawing the
// descriptor mid-write. It also makes the echo visible before the reader can judge the answering
// report. Nothing happens while no hook node is open.
void setHookLEDs(bool talking) {
  LedShared& s = led();
  std::lock_guard<std::mutex> lock(s.ledEchoMu);
  if (s.hidrawLED < 0) return;
  s.echo = LedEcho{talking, InputClock::now()};
  const auto report = hookLedReport(talking);
  writeAll(s.hidrawLED, report.data(), report.size());
}

// Writes to the caller's descriptor; a negative one means no node and nothing is written.
void setMuteLED(int fd, bool muted) {
  if (fd < 0) return;
  const auto rec = muteLedRecord(muted);
  writeAll(fd, rec.data(), rec.size());
}

void readHook(const std::string& hidrawDev, const emitFn& emit) {
  pthread_setname_np(pthread_self(), "hook-reader");
  LedShared& s = led();
  for (;;) {
    const int fd = openDeviceNode(hidrawDev, O_RDWR);
    if (fd < 0) {
      sleepRetry();
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(s.ledEchoMu);
      // Published only after a successful open, so LED writes reach a live descriptor.
      s.hidrawLED = fd;
    }
    // A fresh HookState per open, so a reconnected headset starts its lock state over.
    HookState state;
    std::array<char, hidrawReadBytes> buf;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto report = decodeHookReport(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (!report) continue;
      LedEcho echo;
      {
        std::lock_guard<std::mutex> lock(s.ledEchoMu);
        // Copied under the lock and judged outside it, so LED writes from other threads do not
        // wait on the state machine.
        echo = s.echo;
      }
      const HookStep step = state.onReport(*report, echo, InputClock::now());
      switch (step.action) {
        case HookAction::None:
          break;
        case HookAction::Flash:
          emit("jabra", Kind::Toggle, "vert ré-appuyé (flash hook)");
          break;
        case HookAction::Echo:
          logf(log::BrightCyan, "hidraw : écho LED ignoré (hook=%s)", step.lock ? "true" : "false");
          break;
        case HookAction::Open:
          // These LED writes are recorded as echoes, so the headset's answer to them is ignored.
          setHookLEDs(true);
          emit("jabra", Kind::Open, "DÉCROCHÉ (verrou)");
          break;
        case HookAction::Reassert:
          setHookLEDs(true);
          logf(log::BrightCyan, "hidraw : latch raté (retombée %lld ms après le vert) — verrou ré-affirmé",
               static_cast<long long>(step.elapsedMs));
          break;
        case HookAction::Kill:
          setHookLEDs(false);
          emit("jabra", Kind::Kill, "RACCROCHÉ (coupure générale)");
          break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(s.ledEchoMu);
      // Withdrawn before close, so no LED write can reach a closed or reused descriptor number.
      s.hidrawLED = -1;
    }
    ::close(fd);
    sleepRetry();
  }
}

void readButtons(const std::string& eventDev, const emitFn& emit) {
  pthread_setname_np(pthread_self(), "key-reader");
  for (;;) {
    const int fd = openDeviceNode(eventDev, O_RDONLY);
    if (fd < 0) {
      sleepRetry();
      continue;
    }
    std::array<unsigned char, inputEventBytes> buf;
    // Every emitted action comes from a whole record. A failed read ends this open and leads to a
    // reopen after the retry pause.
    while (readRecord(fd, buf)) {
      const auto ev = decodeInputEvent(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
      if (auto action = ev ? headsetKeyAction(*ev) : std::nullopt) emit(action->organ, action->kind, action->why);
    }
    ::close(fd);
    sleepRetry();
  }
}

void readUsbButton(const usbButton& b, const emitFn& emit) {
  pthread_setname_np(pthread_self(), "usb-button");
  UsbButtonState state(b);
  std::string announced;
  for (;;) {
    // The node is looked up afresh before each open, so the button may come back under another
    // event number.
    const std::string path = usbButtonNode(globSorted("/dev/input/by-id/*" + b.Substr + "*"));
    if (path.empty()) {
      sleepRetry();
      continue;
    }
    // Announced only when the path changes, not at every reopen.
    if (path != announced) {
      logf(log::BrightCyan, "%s", usbAnnounceLine(b, path).c_str());
      announced = path;
    }
    const int fd = openDeviceNode(path, O_RDONLY);
    if (fd < 0) {
      sleepRetry();
      continue;
    }
    // The debounce restarts on each newly opened node, so the first press after a reconnect always
    // counts.
    state.lastToggle = InputTime{};
    std::array<unsigned char, inputEventBytes> buf;
    while (readRecord(fd, buf)) {
      const auto ev = decodeInputEvent(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
      if (auto action = ev ? state.onEvent(*ev, InputClock::now()) : std::nullopt) {
        emit(action->organ, action->kind, action->why);
      }
    }
    ::close(fd);
    sleepRetry();
  }
}

}  // namespace orvane::intercom
