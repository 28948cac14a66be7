/*
 * Implements the emitter, the decoding of socket datagrams, the runtime directory checks and the
 * socket reader. Organ threads call Ptt::emit, which changes the arbiter under arbMu and records
 * the release time that the main thread's micStep reads. prepareRuntimeDir creates and then checks
 * the directory that prepareSocket binds in. readSocket then blocks on that descriptor and passes
 * each datagram through organEvent to one emit call.
 */
#include "intercom/organs.h"

#include <errno.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "common/format.h"
#include "common/log.h"
#include "pttevent/message.h"

namespace orvane::intercom {

namespace {

int64_t monotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(pttstate::Clock::now().time_since_epoch()).count();
}

}  // namespace

void Ptt::emit(const std::string& organ, pttstate::Kind kind, const std::string& why) {
  std::pair<pttstate::State, bool> result;
  {
    std::lock_guard<std::mutex> lock(arbMu);
    result = arb.Apply(organ, kind, pttstate::Clock::now());
  }
  if (!why.empty()) {
    logf(log::BrightCyan, "PTT %s : %s", log::escapeControl(organ).c_str(), log::escapeControl(why).c_str());
  }
  // Only a reported change that leaves the arbiter closed counts as a release, timed on the same
  // monotonic clock that micStep compares against.
  if (result.second && !result.first.Open) lastRelease.store(monotonicNowNs());
}

std::optional<OrganEvent> organEvent(std::string_view datagram) {
  auto msg = pttevent::decodeMessage(datagram);
  // Datagrams that do not decode, or that name no organ, are dropped.
  if (!msg || msg->Organ.empty()) return std::nullopt;
  auto [kind, known] = pttevent::KindOf(msg->Event);
  if (!known) return std::nullopt;
  return OrganEvent{std::move(msg->Organ), kind, std::move(msg->Event)};
}

bool transientReceiveError(int err) { return err == EINTR || err == ENOBUFS || err == ENOMEM || err == EAGAIN; }

std::optional<std::string> prepareRuntimeDir(const std::string& dir) {
  g_mkdir_with_parents(dir.c_str(), 0755);  // a failure shows in the check below
  return ownDirectoryProblem(dir);
}

std::optional<std::string> ownDirectoryProblem(const std::string& dir) {
  struct stat st {};
  // lstat reports a symbolic link as itself instead of following it, so the link check below can
  // catch it.
  if (::lstat(dir.c_str(), &st) != 0) return strprintf("%s : %s", dir.c_str(), g_strerror(errno));
  if (S_ISLNK(st.st_mode)) return dir + " est un lien symbolique";
  if (!S_ISDIR(st.st_mode)) return dir + " n'est pas un répertoire";
  // A directory owned by root is also accepted.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return strprintf("%s appartient à l'uid %u", dir.c_str(), static_cast<unsigned>(st.st_uid));
  }
  return std::nullopt;
}

SocketResult prepareSocket(const std::string& dir) {
  const std::string path = dir + "/intercom.sock";
  ::unlink((dir + "/intercom.ptt").c_str());
  ::unlink(path.c_str());

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL in sun_path, hence the rejection when it only just
  // fits.
  if (path.size() >= sizeof addr.sun_path) return {-1, path + " : chemin trop long"};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, strprintf("socket : %s", g_strerror(errno))};
  // The earlier unlinks matter here: bind fails when a file already exists at the socket's path.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, strprintf("bind %s : %s", path.c_str(), g_strerror(err))};
  }
  // Only the service's user and group may send: an outside organ opens the microphone.
  ::chmod(path.c_str(), 0660);
  return {fd, {}};
}

void readSocket(int fd, const emitFn& emit) {
  // recv cuts a longer datagram to these 512 bytes.
  std::array<char, datagramBytes> buf;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      const int err = errno;
      if (transientReceiveError(err)) {
        // A shortage passes; a short pause keeps a lasting one from spinning the processor.
        if (err != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      logf(log::BrightRed, "⚠ socket organes : réception KO (%s) — PTT BLE/manager indisponibles", g_strerror(err));
      // Returning ends this reader for good; the socket is not read again.
      return;
    }
    // The event name becomes the logged reason.
    if (auto ev = organEvent(std::string_view(buf.data(), static_cast<size_t>(n)))) emit(ev->organ, ev->kind, ev->event);
  }
}

}  // namespace orvane::intercom
