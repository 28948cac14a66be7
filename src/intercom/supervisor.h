#pragma once
// The intercom's supervisor: start-up, the loop on the main thread with its 100 ms and 1 s
// tickers, the reconcile pass that follows the configuration and the headset, and the clean
// stop. Everything here runs on the main thread; what other threads share is `ptt` (the
// arbiter under its mutex, the release time) and the headset device published through
// currentAlsaDev(). The mixer work is posted to the volume keeper's worker.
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

  // The 100 ms microphone step: lock timeout, talk gate, LEDs, intercom.state, lines, ducking.
  void applyMic();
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
  // The headset's readers are bound (to the first headset that showed its nodes), and the
  // nodes and control socket whose readers are still to start (their threads were refused).
  bool buttonsBound = false;
  std::string hookToRead;
  std::string keysToRead;
  int organSocket = -1;
  std::optional<Fd> ledFile;
  std::set<std::string> buttonsArmed;
  Config curCfg;
  bool micApplied = false;
  bool duckApplied = false;
  bool first = true;
  // Whether the run-time directory is ours, so intercom.state may be written there.
  bool runtimeOk = false;
  // The start (buildSerial) of each unit last brought into line with the applied state.
  std::map<std::string, uint64_t> synced;
  // TALK channels whose listening unit was last set silent by the ducking.
  std::set<std::string> ducked;
  // Refusal lines of the configuration last seen, so each change is logged once.
  std::vector<std::string> lastRefused;
};

// The program: options, GStreamer, then Supervisor::run. Never returns.
[[noreturn]] void intercomMain(int argc, char** argv);

}  // namespace orvane::intercom
