#pragma once
// The intercom's configuration record and the reading of its KEY=VALUE file. The file is read
// twice a second by the main thread (the reconcile pass, then the microphone's copy); a missing
// file or a bad value never fails: the defaults stand in. Pure apart from the one file read.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::intercom {

inline constexpr const char* DefaultConfigPath = "/etc/zelv-intercom.env";
inline constexpr int64_t DefaultPort = 8890;
inline constexpr int64_t DefaultLatency = 200;
inline constexpr int64_t DefaultLockTimeout = 120;

struct usbButton {
  std::string Substr;  // a piece of the button's device name
  std::string Mode;    // "hold" or "toggle"
  bool operator==(const usbButton&) const = default;
};

struct Config {
  std::string Pcr;
  std::string Pud;
  std::vector<std::string> Listen;
  std::vector<std::string> Talk;
  std::string Audio;
  int64_t Port = DefaultPort;
  int64_t Latency = DefaultLatency;
  int64_t LockTimeout = DefaultLockTimeout;
  std::vector<usbButton> Buttons;
  bool operator==(const Config&) const = default;
};

// The record for a file's content (the line rules of every KEY=VALUE file; only the last value
// of each key is judged; a bad value keeps the default).
Config parseConfig(std::string_view content);
// The file at `path`; a missing, unreadable or oversized file reads as empty.
Config loadConfig(const std::string& path);

// The lock timeout as a duration; a number of seconds too large for nanoseconds saturates.
std::chrono::nanoseconds lockTimeoutDuration(int64_t seconds);

}  // namespace orvane::intercom
