/*
 * Tests that the intercom's pipeline texts are built byte for byte and that `wantedUnits` picks
 * which pipelines to run from a `Config` and an ALSA device. `upDesc` gives the talk pipeline and
 * `downDesc` gives one listen pipeline per channel. `wantedUnits` returns name and text pairs, and
 * `refusedValues` returns one line per value it refuses. Each case starts from `base()` and
 * changes one field, so the units that drop out show which field each pipeline depends on.
 */
#include "intercom/desc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace orvane::intercom;

namespace {

// Every field is set, so `wantedUnits` yields `down_A`, `down_B` and `up`.
Config base() {
  Config c;
  c.Pcr = "host1";
  c.Pud = "SITE1";
  c.Listen = {"A", "B"};
  c.Talk = {"A"};
  return c;
}

// `Pcr` becomes the SRT host and `Pud` the publish stream id `SITE1_MIC`. The `ptt` volume starts
// muted.
TEST(IntercomDesc, TalkTextByteForByte) {
  EXPECT_EQ(upDesc(base(), "hw:1,0"),
            "alsasrc device=hw:1,0 provide-clock=false ! audioconvert ! audioresample ! "
            "audio/x-raw,rate=48000,channels=1 ! volume name=ptt mute=true ! opusenc bitrate=32000 ! "
            "mpegtsmux alignment=7 ! queue leaky=downstream max-size-time=2000000000 max-size-bytes=0 "
            "max-size-buffers=0 ! srtsink uri=\"srt://host1:8890?streamid=publish:SITE1_MIC\" latency=200 "
            "wait-for-connection=false auto-reconnect=true sync=false");
}

// The channel name appears twice: in the read stream id `intercom_A` and in the volume element
// `duck_A`.
TEST(IntercomDesc, ListenTextByteForByte) {
  EXPECT_EQ(downDesc(base(), "A", "hw:1,0"),
            "srtsrc uri=\"srt://host1:8890?streamid=read:intercom_A\" latency=200 wait-for-connection=false "
            "auto-reconnect=false ! tsdemux ! opusparse ! opusdec name=sink plc=true ! audioconvert ! "
            "audioresample ! volume name=duck_A ! alsasink name=asink device=hw:1,0 sync=false");
}

TEST(IntercomDesc, WantedUnits) {
  struct Case {
    const char* name;
    Config c;
    std::string alsa;
    std::vector<std::string> units;
  };
  Config noPud = base();
  noPud.Pud.clear();
  Config noTalk = base();
  noTalk.Talk.clear();
  Config noPcr = base();
  noPcr.Pcr.clear();
  Config twice = base();
  twice.Listen = {"A", "A"};
  Config badPcr = base();
  badPcr.Pcr = "h\" ! fakesink";
  Config badPud = base();
  badPud.Pud = "S I";
  Config badListen = base();
  badListen.Listen = {"A", "b\"x", "C"};
  Config v6 = base();
  v6.Pcr = "[::1]";
  Config siteName = base();  // resolves on many sites though no strict host-name rule admits it
  siteName.Pcr = "regie_1.local";
  Config pcrPort = base();
  pcrPort.Pcr = "regie:9000";
  // Read from the table: an empty device or a refused or empty `Pcr` drops every unit. A refused
  // or empty `Pud`, or an empty `Talk`, drops only `up`. A duplicate channel gives one unit, and a
  // bad channel drops only itself. A `host:port` value is refused, while a bracketed IPv6 literal
  // is accepted.
  const Case cases[] = {
      {"all", base(), "hw:1,0", {"down_A", "down_B", "up"}},
      {"no_headset", base(), "", {}},
      {"no_pud", noPud, "hw:1,0", {"down_A", "down_B"}},
      {"no_talk", noTalk, "hw:1,0", {"down_A", "down_B"}},
      {"no_pcr", noPcr, "hw:1,0", {}},
      {"listen_twice", twice, "hw:1,0", {"down_A", "up"}},
      {"unsafe_pcr", badPcr, "hw:1,0", {}},
      {"unsafe_pud", badPud, "hw:1,0", {"down_A", "down_B"}},
      {"unsafe_listen", badListen, "hw:1,0", {"down_A", "down_C", "up"}},
      {"ipv6_literal", v6, "hw:1,0", {"down_A", "down_B", "up"}},
      {"site_host_name", siteName, "hw:1,0", {"down_A", "down_B", "up"}},
      {"pcr_with_port", pcrPort, "hw:1,0", {}},
  };
  // Names are compared in the order returned, with `down_*` before `up`. Only the `up` text is
  // checked here against `upDesc`.
  for (const Case& k : cases) {
    std::vector<std::string> names;
    for (const auto& [n, text] : wantedUnits(k.c, k.alsa)) {
      names.push_back(n);
      if (n == "up") {
        EXPECT_EQ(text, upDesc(k.c, k.alsa)) << k.name;
      }
    }
    EXPECT_EQ(names, k.units) << k.name;
  }
  // There is one refusal line per bad value, so the one bad channel among three gives one line.
  // The refused value is quoted between « ».
  EXPECT_EQ(refusedValues(base()).size(), 0u);
  EXPECT_EQ(refusedValues(badPcr).size(), 1u);
  EXPECT_EQ(refusedValues(badListen).size(), 1u);
  EXPECT_NE(refusedValues(badPud).at(0).find("« S I »"), std::string::npos);
}

// The ESC byte must not reach the refusal line, so a configured value cannot send terminal control
// sequences.
TEST(IntercomDesc, RefusalEscapesControlCharacters) {
  Config c = base();
  c.Pud = "a\x1b[2Jb";
  const auto lines = refusedValues(c);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

// The accepted samples use letters, digits, `-`, `_` and `.`. Empty names, spaces, quotes,
// backslashes, `!`, `?`, `&` and non-ASCII letters are refused.
TEST(IntercomDesc, SafeNames) {
  for (const char* ok : {"A", "cam-1", "site_2.b", "0"}) EXPECT_TRUE(isSafeName(ok)) << ok;
  for (const char* bad : {"", "a b", "a\"", "a\\", "a!", "a?b", "a&b", "é"}) EXPECT_FALSE(isSafeName(bad)) << bad;
}

}  // namespace
