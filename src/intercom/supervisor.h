#pragma once
// The intercom's supervisor: start-up, the loop on the main thread with its 100 ms and 1 s
// tickers, the reconcile pass that follows the configuration and the headset, and the clean
// stop. Everything here runs on the main thread; what other threads share is `ptt` (the
// arbiter under its mutex, the release time), `buttonsUp` and the headset device published
// through currentAlsaDev().
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "intercom/config.h"
#include "intercom/discovery.h"
#include "intercom/organs.h"
#include "intercom/unit.h"

namespace orvane::intercom {

// Go-style quoted text ("%q"): double quotes, backslash escapes for quotes, backslashes and
// control characters, other bytes as they are unless they are not UTF-8 (then \xNN).
std::string quoted(std::string_view text);

// The announcement of a headset found ("" for a device means none found).
std::string headsetLine(const Duplex& d);
std::string noHeadsetLine(const std::string& audioSpec);

struct Supervisor {
  explicit Supervisor(std::string configPath);

  // One reconcile pass: configuration, discovery, announcement, removal and creation of units,
  // readers' bookkeeping.
  void reconcile();
  // The 1 s work before the unit ticks: the pass, then the microphone's copy of the file.
  void refresh();
  // Start-up after the options and GStreamer; returns when a signal stopped the loop.
  void run();

  std::string cfgPath;
  Ptt ptt;
  emitFn emit;
  std::map<std::string, std::unique_ptr<Unit>> units;
  std::string lastAlsa;
  bool alsaSeen = false;
  int64_t volTick = 0;
  int64_t volSaved = -1;
  std::atomic<bool> buttonsUp{false};
  std::optional<Fd> ledFile;
  std::set<std::string> buttonsArmed;
  Config curCfg;
  bool micApplied = false;
  bool duckApplied = false;
  bool first = true;
  // Refusal lines of the configuration last seen, so each change is logged once.
  std::vector<std::string> lastRefused;
};

// The program: options, GStreamer, then Supervisor::run. Never returns.
[[noreturn]] void intercomMain(int argc, char** argv);

}  // namespace orvane::intercom
