#pragma once
// The push-to-talk event emitter and the control socket. Every organ (hook switch, headset
// keys, USB buttons, outside senders on the socket) reports through `Ptt::emit`, from its own
// thread; the emitter applies the event to the arbiter under `arbMu`, logs it after unlocking,
// and records the release time. The socket reader runs on a thread of its own for the life of
// the process; it keeps one 512-byte buffer and decodes each datagram into a fresh message.
// Nothing here touches pipelines, LEDs or files: the main thread applies the arbiter's state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pttstate/arbiter.h"

namespace orvane::intercom {

using emitFn = std::function<void(const std::string& organ, pttstate::Kind kind, const std::string& why)>;

inline constexpr const char* RuntimeDir = "/dev/shm/zelv-orvane";
inline constexpr size_t datagramBytes = 512;

// The arbiter and what the emitter shares with the main thread.
struct Ptt {
  std::mutex arbMu;
  pttstate::Arbiter arb = pttstate::New();
  // Monotonic time of the last release in nanoseconds (0 until the first release).
  std::atomic<int64_t> lastRelease{0};

  // Applies one event; logs "PTT <organ> : <why>" when `why` is not empty.
  void emit(const std::string& organ, pttstate::Kind kind, const std::string& why);
  emitFn emitter() {
    return [this](const std::string& o, pttstate::Kind k, const std::string& w) { emit(o, k, w); };
  }
};

// One received datagram as the emitter is to get it: organ, kind and the event name as reason;
// nothing when it is to be dropped (not strict JSON, no organ, unknown event).
struct OrganEvent {
  std::string organ;
  pttstate::Kind kind;
  std::string event;
};
std::optional<OrganEvent> organEvent(std::string_view datagram);

// Whether a failed receive (its errno) is worth another try: an interrupted call or a
// momentary shortage of memory or buffers.
bool transientReceiveError(int err);

// Makes sure `dir` is a real directory owned by this user or root (created, mode 0755, when
// missing); the reason otherwise.
std::optional<std::string> prepareRuntimeDir(const std::string& dir);
// The same check without creating anything: why `dir` is not a real directory owned by this
// user or root, or nothing when it is.
std::optional<std::string> ownDirectoryProblem(const std::string& dir);

// Removes a stale intercom.ptt and intercom.sock in `dir`, binds a datagram socket to
// `dir`/intercom.sock and lets in the service's own user and group (mode 0660). The socket's
// descriptor, or the reason it could not be made.
struct SocketResult {
  int fd = -1;
  std::string error;
};
SocketResult prepareSocket(const std::string& dir);

// Receives datagrams on `fd` for ever and hands the valid ones to `emit`. A transient receive
// error is retried; any other is logged once and ends the reader.
void readSocket(int fd, const emitFn& emit);

}  // namespace orvane::intercom
