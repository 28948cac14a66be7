#include "intercom/supervisor.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "common/duration.h"
#include "common/format.h"
#include "common/exit.h"
#include "common/log.h"
#include "common/mainloop.h"
#include "common/options.h"
#include "common/signals.h"
#include "common/ticker.h"
#include "common/version.h"
#include "intercom/desc.h"
#include "intercom/volume.h"

namespace orvane::intercom {

namespace {

constexpr std::chrono::milliseconds fastPeriod{100};
constexpr std::chrono::milliseconds slowPeriod{1000};
constexpr int64_t volumeStoreEvery = 10;
constexpr int reassertSeconds[] = {5, 15, 30};

void appendUtf8OrEscape(std::string& out, std::string_view text, size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const char* end = nullptr;
  // One whole UTF-8 character is kept as it is; a stray byte is escaped.
  const size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (len > 1 && i + len <= text.size() && g_utf8_validate(text.data() + i, static_cast<gssize>(len), &end)) {
    // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
    const gunichar u = g_utf8_get_char(text.data() + i);
    if (u >= 0x80 && u <= 0x9f) {
      out += strprintf("\\u%04x", static_cast<unsigned>(u));
    } else {
      out.append(text.substr(i, len));
    }
    i += len - 1;
    return;
  }
  out += strprintf("\\x%02x", c);
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += strprintf("\\x%02x", c);
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          appendUtf8OrEscape(out, text, i);
        }
    }
  }
  out += '"';
  return out;
}

std::string headsetLine(const Duplex& d) {
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("—") : log::escapeControl(s); };
  return strprintf("poste : %s (evdev %s · hidraw %s)", d.alsaDev.c_str(), orDash(d.eventDev).c_str(),
                   orDash(d.hidrawDev).c_str());
}

std::string noHeadsetLine(const std::string& audioSpec) {
  return strprintf("⚠ aucun poste audio duplex (%s) — intercom en veille (re-scan au tick)", quoted(audioSpec).c_str());
}

Supervisor::Supervisor(std::string configPath) : cfgPath(std::move(configPath)), emit(ptt.emitter()) {}

void Supervisor::reconcile() {
  const Config cfg = loadConfig(cfgPath);
  const Duplex found = resolveDuplex(cfg.Audio);
  currentAlsaDev().store(found.alsaDev);

  // Values that may not enter a pipeline text make no unit; say so once per change.
  std::vector<std::string> refused = refusedValues(cfg);
  if (refused != lastRefused) {
    for (const std::string& line : refused) logf(log::BrightYellow, "%s", line.c_str());
    lastRefused = std::move(refused);
  }
  const std::map<std::string, std::string> wanted = wantedUnits(cfg, found.alsaDev);

  if (found.alsaDev != lastAlsa || !alsaSeen) {
    alsaSeen = true;
    lastAlsa = found.alsaDev;
    if (!found.alsaDev.empty()) {
      logf(log::BrightCyan, "%s", headsetLine(found).c_str());
      applyPlaybackVolume(found.alsaDev, "apparition du poste");
      for (int delay : reassertSeconds) {
        const std::string dev = found.alsaDev;
        std::thread([dev, delay] {
          std::this_thread::sleep_for(std::chrono::seconds(delay));
          applyPlaybackVolume(dev, strprintf("re-assertion %s", durationText(delay).c_str()));
        }).detach();
      }
    } else {
      logf(log::BrightYellow, "%s", noHeadsetLine(cfg.Audio).c_str());
    }
  }

  if (!found.alsaDev.empty()) {
    ++volTick;
    if (volTick % volumeStoreEvery == 0) volSaved = persistPlaybackVolume(found.alsaDev, volSaved);
  }

  for (auto it = units.begin(); it != units.end();) {
    auto w = wanted.find(it->first);
    if (w == wanted.end() || w->second != it->second->desc) {
      it->second->teardown();
      logf(log::BrightYellow, "%s: retiré (reconfiguration)", it->first.c_str());
      it = units.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [name, text] : wanted) {
    if (units.count(name) != 0) continue;
    auto unit = std::make_unique<Unit>(name, text);
    Unit& u = *unit;
    units.emplace(name, std::move(unit));
    u.build();
  }

  // The headset's own inputs are bound once, to the first headset that shows them; their
  // readers come with the inputs module.
  if ((!found.eventDev.empty() || !found.hidrawDev.empty()) && !buttonsUp.load()) {
    buttonsUp.store(true);
    if (!found.eventDev.empty()) {
      const int fd = ::open(found.eventDev.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) ledFile.emplace(fd);
    }
  }
  for (const usbButton& b : cfg.Buttons) buttonsArmed.insert(b.Substr + ":" + b.Mode);
}

void Supervisor::refresh() {
  reconcile();
  curCfg = loadConfig(cfgPath);
}

void Supervisor::run() {
  startDefaultMainLoopThread();
  const std::optional<std::string> dirProblem = prepareRuntimeDir(RuntimeDir);
  logf(log::BrightCyan, "zelv-intercom %s — endpoint Jabra (%s)", version::Version,
       log::escapeControl(cfgPath).c_str());

  TerminationSignals sigs;
  requireReady(sigs.ok(), "signalfd", sigs.error());

  SocketResult sock = dirProblem ? SocketResult{-1, *dirProblem} : prepareSocket(RuntimeDir);
  if (sock.fd < 0) {
    logf(log::BrightYellow, "⚠ socket organes KO (%s) — PTT BLE/manager indisponibles", sock.error.c_str());
  } else {
    std::thread([fd = sock.fd, emit = emit] {
      pthread_setname_np(pthread_self(), "organ-socket");
      readSocket(fd, emit);
    }).detach();
  }

  refresh();

  Ticker fast(fastPeriod);
  Ticker slow(slowPeriod);
  requireReady(fast.ok(), "timerfd (100 ms)", fast.error());
  requireReady(slow.ok(), "timerfd (1 s)", slow.error());

  size_t turn = 0;
  for (;;) {
    std::array<pollfd, 3> fds{{{sigs.fd(), POLLIN, 0}, {fast.fd(), POLLIN, 0}, {slow.fd(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      logf(log::BrightRed, "poll : %s", g_strerror(errno));
      continue;
    }
    size_t chosen = fds.size();
    for (size_t i = 0; i < fds.size(); ++i) {
      const size_t idx = (turn + i) % fds.size();
      if (fds[idx].revents & (POLLIN | POLLERR | POLLHUP)) {
        chosen = idx;
        break;
      }
    }
    if (chosen == fds.size()) continue;
    turn = chosen + 1;

    if (chosen == 0) {
      if (!sigs.read()) continue;
      logf(log::BrightYellow, "signal reçu → arrêt");
      for (auto& [name, unit] : units) unit->teardown();
      logf(log::BrightCyan, "arrêté proprement.");
      fast.stop();
      slow.stop();
      return;
    }
    if (chosen == 1) {
      // The microphone application comes with the inputs module; nothing to apply yet.
      fast.consume();
      continue;
    }
    if (slow.consume()) {
      refresh();
      const TimePoint now = Clock::now();
      for (auto& [name, unit] : units) unit->tick(now);
    }
  }
}

void intercomMain(int argc, char** argv) {
  std::string configPath = DefaultConfigPath;
  OptionSet opts("orvane-intercom");
  opts.addString("config", &configPath, "fichier de configuration KEY=VALUE");
  opts.parseOrExit(argc, argv);
  gst_init(nullptr, nullptr);
  {
    Supervisor sup(configPath);
    sup.run();
    // Reader, timer and bus threads may still run: end with the designed status regardless.
    exitProcess(0);
  }
}

}  // namespace orvane::intercom
