#pragma once
// What the fault and soak runs share: their length (ORVANE_SOAK=short, the default, or long),
// the figures they print for tests/soak/run.sh to collect ("SOAK <run> <key>=<value>"), and a
// content checksum for "this file was never rewritten". Test thread only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Resident memory of `pid` around minute 5 and around minute 30 of `keepBusy(seconds)`: the later
// value within 5 % of the earlier one, and no descriptors piling up. Each value is the median of
// seven samples taken 10 s apart, since one sample may fall on the moment when a pipeline being
// rebuilt holds its threads and buffers twice. Long form only.
template <typename F>
void expectResidentFlat(std::string_view run, pid_t pid, F keepBusy) {
  using std::chrono::seconds;
  struct Sampled {
    uint64_t residentKb = 0;
    size_t descriptors = 0;
  };
  auto sample = [&]() -> std::optional<Sampled> {
    std::vector<uint64_t> rss;
    std::vector<size_t> fds;
    for (int i = 0; i < 7; ++i) {
      if (i > 0) keepBusy(seconds(10));
      const auto r = e2e::processResources(pid);
      if (!r) return std::nullopt;
      rss.push_back(r->residentKb);
      fds.push_back(r->descriptors);
    }
    std::sort(rss.begin(), rss.end());
    std::sort(fds.begin(), fds.end());
    return Sampled{rss[3], fds[3]};
  };
  keepBusy(seconds(270));
  const auto at5 = sample();
  ASSERT_TRUE(at5);
  keepBusy(seconds(25 * 60 - 60));
  const auto at30 = sample();
  ASSERT_TRUE(at30);
  figure(run, "rss_5min_kb", at5->residentKb);
  figure(run, "rss_30min_kb", at30->residentKb);
  EXPECT_LE(at30->residentKb, at5->residentKb * 105 / 100);
  EXPECT_LE(at30->descriptors, at5->descriptors + 2);
}

}  // namespace orvane::soak
