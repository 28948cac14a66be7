#pragma once
// What the fault and soak runs share: their length (ORVANE_SOAK=short, the default, or long),
// the figures they print for tests/soak/run.sh to collect ("SOAK <run> <key>=<value>"), and a
// content checksum for "this file was never rewritten". Test thread only.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "harness.h"

namespace orvane::soak {

inline bool longForm() {
  const char* v = std::getenv("ORVANE_SOAK");
  return v != nullptr && std::string_view(v) == "long";
}

// The short count in CI, the long one by hand.
inline int count(int shortForm, int longFormCount) { return longForm() ? longFormCount : shortForm; }

template <typename T>
void figure(std::string_view run, std::string_view key, const T& value) {
  std::cout << "SOAK " << run << ' ' << key << '=' << value << std::endl;
}

inline double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// FNV-1a over the bytes: enough to see that a file's content changed.
inline uint64_t checksum(std::string_view bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Resident memory of `pid` after 5 and after 30 minutes of `keepBusy(minutes)`: the later value
// within 5 % of the earlier one, and no descriptors piling up. Long form only.
template <typename F>
void expectResidentFlat(std::string_view run, pid_t pid, F keepBusy) {
  keepBusy(std::chrono::minutes(5));
  const auto at5 = e2e::processResources(pid);
  ASSERT_TRUE(at5);
  keepBusy(std::chrono::minutes(25));
  const auto at30 = e2e::processResources(pid);
  ASSERT_TRUE(at30);
  figure(run, "rss_5min_kb", at5->residentKb);
  figure(run, "rss_30min_kb", at30->residentKb);
  EXPECT_LE(at30->residentKb, at5->residentKb * 105 / 100);
  EXPECT_LE(at30->descriptors, at5->descriptors + 2);
}

}  // namespace orvane::soak
