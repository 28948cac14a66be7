#pragma once
// The recorder's supervisor: once a second it re-reads the configuration and the requests,
// measures the recordings file system, runs the disk guard, stops and starts recording units so
// that exactly the requested channels are recorded while the disk is usable, lets each unit
// handle its failures, and publishes state.json. It owns the unit table and the disk-full flag,
// on the main thread only. The pure pieces (guard, state text) are declared here for tests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvane::rec {

struct DiskSpace {
  double freeGb = 0;
  double totalGb = 0;
};
// statfs of `dir`: available and total bytes / 10^9; both 0 when statfs fails.
DiskSpace diskFree(const std::string& dir);

enum class GuardEvent { None, Trip, Clear };
struct GuardResult {
  bool full = false;
  GuardEvent event = GuardEvent::None;
};
// Trips when the total is above 0 and free < threshold; clears when free > threshold + 2.
GuardResult diskGuard(bool full, const DiskSpace& disk, double thresholdGb);

struct ChanState {
  std::string mode;
  int64_t segments = 0;
  double gb = 0;
};
struct RecState {
  double diskFreeGb = 0;
  double diskTotalGb = 0;
  bool full = false;
  std::map<std::string, ChanState> channels;  // sorted by name, byte order
};
// Compact JSON and a newline. A non-finite figure (it cannot come from statfs) is written as 0.
std::string stateJson(const RecState& s);

// Writes state.json in place: no link followed, regular files only, mode 0644 when made.
// Nothing, or the failure as "<op> <path>: <reason>".
std::optional<std::string> writeStateFile(const std::string& path, const std::string& text);

// The service: start-up after the options, the loop, the clean stop. Returns the exit status.
int runService(const std::string& configPath);

}  // namespace orvane::rec
