#include "intercom/volume.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orvane::intercom;

namespace {

TEST(VolumeTarget, KeptTextToLevel) {
  struct Case {
    const char* raw;
    int64_t target;
  } cases[] = {
      {"92", 92},  {"", 85},   {"abc", 85}, {"0", 85},   {"-3", 85},        {"70", 85},
      {"150", 150}, {" \t88\n", 88}, {"+90", 90}, {"9 0", 85}, {"99999999999999999999", 85},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(volumeTarget(c.raw), c.target) << '"' << c.raw << '"';
}

TEST(VolumeTarget, Detour) {
  struct Case {
    int64_t target, detour;
  } cases[] = {{85, 90}, {92, 97}, {95, 100}, {96, 91}, {98, 93}, {150, 145}};
  for (const Case& c : cases) EXPECT_EQ(detourLevel(c.target), c.detour) << c.target;
  const int64_t big = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(detourLevel(big), big - 5);  // below the target, no overflow
}

TEST(MixerOutput, FirstPercentage) {
  const char* twoChannels =
      "Simple mixer control 'PCM',0\n  Capabilities: pvolume pswitch\n  Playback channels: Front Left - Front Right\n"
      "  Limits: Playback 0 - 37\n  Mono:\n  Front Left: Playback 30 [81%] [-7.00dB] [on]\n"
      "  Front Right: Playback 31 [84%] [-6.00dB] [on]\n";
  EXPECT_EQ(mixerPercent(twoChannels), 81);
  EXPECT_EQ(mixerPercent("Mono: Playback [100%] [on]"), 100);
  EXPECT_EQ(mixerPercent("Capabilities: pswitch\n  Mono: Playback [on]\n"), std::nullopt);
  EXPECT_EQ(mixerPercent("[%] [x%] [ 5%] [7 %] [12%]"), 12);
  EXPECT_EQ(mixerPercent("[99999999999999999999%]"), std::nullopt);
  EXPECT_EQ(mixerPercent(""), std::nullopt);
}

TEST(VolumeTexts, StateFileAndLine) {
  EXPECT_EQ(volStateText("hw:1,0", "PCM", 92), R"({"control":"PCM","poste":"hw:1,0","volumePct":92})");
  EXPECT_EQ(volStateText("hw:<1>&", "Speaker", 150), R"({"control":"Speaker","poste":"hw:\u003c1\u003e\u0026","volumePct":150})");
  EXPECT_EQ(volumeLine("PCM", 92, "apparition du poste"),
            "poste : volume d'écoute (PCM) ÉCRIT à 92 % — apparition du poste (plancher 85 %)");
}

}  // namespace
