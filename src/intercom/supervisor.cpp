#include "intercom/supervisor.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "common/duration.h"
#include "common/format.h"
#include "common/exit.h"
#include "common/log.h"
#include "common/mainloop.h"
#include "common/options.h"
#include "common/signals.h"
#include "common/threads.h"
#include "common/ticker.h"
#include "common/version.h"
#include "intercom/desc.h"
#include "intercom/inputs.h"
#include "intercom/mic.h"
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

// Sets the boolean "mute" of the element `element` of `unit`'s running pipeline; a missing
// pipeline or element is skipped.
void setMute(const Unit* unit, const std::string& element, bool mute) {
  if (!unit || !unit->pipe || !GST_IS_BIN(unit->pipe.get())) return;
  ElementPtr el(gst_bin_get_by_name(GST_BIN(unit->pipe.get()), element.c_str()));
  if (el) g_object_set(el.get(), "mute", mute ? TRUE : FALSE, nullptr);
}

// intercom.state is rewritten in place (readers poll it); never through a link, never into a
// FIFO or device planted under its name.
void writeMicState(const std::string& text) {
  int err = 0;
  Fd fd(openRegularForWrite(MicStateFile, O_TRUNC, err));
  if (fd.get() < 0) return;
  writeAll(fd.get(), text);  // a failed write is tried again at the next change
}

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(pttstate::Clock::now().time_since_epoch()).count();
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

  bool announced = false;
  if (found.alsaDev != lastAlsa || !alsaSeen) {
    alsaSeen = true;
    lastAlsa = found.alsaDev;
    if (!found.alsaDev.empty()) {
      announced = true;
      logf(log::BrightCyan, "%s", headsetLine(found).c_str());
      // The mixer runs on the keeper's worker: a slow or hung amixer must not hold up push-to-talk.
      volumeKeeper().arrive(found.alsaDev, "apparition du poste");
      for (int delay : reassertSeconds) {
        volumeKeeper().apply(found.alsaDev, strprintf("re-assertion %s", durationText(delay).c_str()),
                             std::chrono::seconds(delay));
      }
    } else {
      logf(log::BrightYellow, "%s", noHeadsetLine(cfg.Audio).c_str());
    }
  }

  if (!found.alsaDev.empty()) {
    ++volTick;
    // On the keeper's worker, in the order asked: after the headset's arrival application, also
    // when both are asked for in this pass.
    if (volTick % volumeStoreEvery == 0) volumeKeeper().store(found.alsaDev);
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

  // The headset's own readers are bound once, to the first headset that shows its nodes. A
  // reader whose thread the system refused (logged) is tried again at the next pass.
  if ((!found.eventDev.empty() || !found.hidrawDev.empty()) && !buttonsBound) {
    buttonsBound = true;
    hookToRead = found.hidrawDev;
    keysToRead = found.eventDev;
  }
  if (!hookToRead.empty() && startDetached("hook-reader", [dev = hookToRead, emit = emit] { readHook(dev, emit); })) {
    hookToRead.clear();
  }
  if (!keysToRead.empty() &&
      startDetached("key-reader", [dev = keysToRead, emit = emit] { readButtons(dev, emit); })) {
    keysToRead.clear();
  }
  if (organSocket >= 0 && startDetached("organ-socket", [fd = organSocket, emit = emit] { readSocket(fd, emit); })) {
    organSocket = -1;
  }
  // The mute LED's node is opened anew at every announcement, so that the light follows the
  // microphone after an unplug and replug; the new node shows the applied state at once.
  if (announced) ledFile.reset();
  if (!found.eventDev.empty() && (announced || !ledFile)) {
    const int fd = openDeviceNode(found.eventDev, O_WRONLY);
    if (fd >= 0) {
      ledFile.emplace(fd);
      if (!first) setMuteLED(fd, !micApplied);
    }
  }
  for (const usbButton& b : cfg.Buttons) {
    // NUL cannot occur in a configuration value, so the key is unambiguous.
    const std::string key = b.Substr + std::string(1, '\0') + b.Mode;
    if (!buttonsArmed.insert(key).second) continue;
    if (!startDetached("usb-button", [b, emit = emit] { readUsbButton(b, emit); })) buttonsArmed.erase(key);
  }
}

void Supervisor::applyMic() {
  pttstate::State st;
  {
    std::lock_guard<std::mutex> lock(ptt.arbMu);
    if (ptt.arb.CheckTimeout(pttstate::Clock::now(), lockTimeoutDuration(curCfg.LockTimeout))) {
      ptt.lastRelease.store(monotonicNs());
      logf(log::BrightYellow, "%s", lockExpiredLine(curCfg.LockTimeout).c_str());
    }
    st = ptt.arb.state();
  }
  const MicStep step = micStep(st, ptt.lastRelease.load(), monotonicNs(), micApplied, duckApplied, first);
  const auto unitNamed = [this](const std::string& name) -> const Unit* {
    auto it = units.find(name);
    return it == units.end() ? nullptr : it->second.get();
  };

  if (step.apply) {
    if (step.micBlock) {
      setMute(unitNamed("up"), "ptt", !step.mic);
      setMuteLED(ledFile ? ledFile->get() : -1, !step.mic);
      setHookLEDs(step.mic);
      const std::string mode = micMode(st, step.mic);
      const std::string source = step.mic ? st.Owner : std::string();
      if (runtimeOk) writeMicState(micStateText(curCfg.Talk, mode, source, step.mic));
      if (step.mic) {
        logf(log::BrightGreen, "%s", micOpenLine(st.Owner, mode, curCfg.Talk).c_str());
      } else {
        logf(log::BrightCyan, "micro muté");
      }
    }
    first = false;
    for (const std::string& canal : curCfg.Talk) setMute(unitNamed("down_" + canal), "duck_" + canal, step.duck);
    ducked.clear();
    if (step.duck) ducked.insert(curCfg.Talk.begin(), curCfg.Talk.end());
    micApplied = step.mic;
    duckApplied = step.duck;
  }

  // A channel taken out of TALK while ducked plays again at once.
  for (auto it = ducked.begin(); it != ducked.end();) {
    if (std::find(curCfg.Talk.begin(), curCfg.Talk.end(), *it) != curCfg.Talk.end()) {
      ++it;
      continue;
    }
    setMute(unitNamed("down_" + *it), "duck_" + *it, false);
    it = ducked.erase(it);
  }
  // A pipeline started since it was last brought into line (rebuilt, or new) starts from its
  // description's values: give it the applied gate and ducking now, so that the state file and
  // the lights never claim talk-back that is not sent.
  for (auto it = synced.begin(); it != synced.end();) it = units.count(it->first) ? std::next(it) : synced.erase(it);
  for (const auto& [name, unit] : units) {
    if (!unit->pipe || synced[name] == unit->buildSerial) continue;
    synced[name] = unit->buildSerial;
    if (name == "up") {
      setMute(unit.get(), "ptt", !micApplied);
    } else if (ducked.count(name.substr(5)) != 0) {
      setMute(unit.get(), "duck_" + name.substr(5), true);
    }
  }
}

void Supervisor::refresh() {
  reconcile();
  curCfg = loadConfig(cfgPath);
}

void Supervisor::run() {
  startDefaultMainLoopThread();
  const std::optional<std::string> dirProblem = prepareRuntimeDir(RuntimeDir);
  runtimeOk = !dirProblem;
  logf(log::BrightCyan, "zelv-intercom %s — endpoint Jabra (%s)", version::Version,
       log::escapeControl(cfgPath).c_str());

  TerminationSignals sigs;
  requireReady(sigs.ok(), "signalfd", sigs.error());

  SocketResult sock = dirProblem ? SocketResult{-1, *dirProblem} : prepareSocket(RuntimeDir);
  if (sock.fd < 0) {
    logf(log::BrightYellow, "⚠ socket organes KO (%s) — PTT BLE/manager indisponibles", sock.error.c_str());
  } else {
    organSocket = sock.fd;  // its reader starts with the readers of the first pass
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
      if (fast.consume()) applyMic();
      continue;
    }
    if (slow.consume()) {
      refresh();
      const TimePoint now = Clock::now();
      for (auto& [name, unit] : units) unit->tick(now);
      setHookLEDs(micApplied);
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
    // Reader, volume and bus threads may still run: end with the designed status regardless
    // (a mixer run in progress is ended first).
    exitProcess(0);
  }
}

}  // namespace orvane::intercom
