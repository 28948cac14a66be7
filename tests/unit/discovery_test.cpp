/*
 * Checks audio-device discovery against a fake /dev tree built under a temporary root.
 * resolveDuplex picks a card from the /dev/snd/by-id links and pairs it with input nodes from
 * /dev/input/by-id, claimedCards collects the cards that transmitter env files already name, and
 * alsaCard and globEscape are checked on their own. Every fixture test starts from the nodes and
 * links made in SetUp, and some add links before resolving. The expectations show that automatic
 * mode skips claimed cards while an explicit selector still reaches them.
 */
#include "intercom/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testdir.h"

using namespace orvane::intercom;
namespace fs = std::filesystem;

namespace {

// /dev/snd under a temporary root:
//   card 1: usb-GN_Jabra_Link_380_ABC-00 (duplex), input nodes event and hidraw
//   card 2: usb-Cam_Webcam_C920_X-02 (capture only)
//   card 3: usb-Zoom_H1-00 (duplex), no input nodes
//   card 4: usb-Play_Only-00 (playback only)
//   usb-Odd_[x]-00 (duplex, card 5, glob characters in its name)
//   usb-Bad-00 links to pcmC1D0c (no control node)
class Discovery : public ::testing::Test {
 protected:
  // The pcm nodes decide which cards the tests treat as duplex: card 3's playback is on device 1,
  // not 0, and card 5's control node has no by-id link until a test adds one.
  void SetUp() override {
    fs::create_directories(root() + "/dev/snd/by-id");
    fs::create_directories(root() + "/dev/snd/by-path");
    fs::create_directories(root() + "/dev/input/by-id");
    fs::create_directories(root() + "/etc/zelv-transmit");
    for (int card = 1; card <= 5; ++card) touch("/dev/snd/controlC" + std::to_string(card));
    for (const char* n : {"pcmC1D0c", "pcmC1D0p", "pcmC2D0c", "pcmC3D0c", "pcmC3D1p", "pcmC4D0p", "pcmC5D0c",
                          "pcmC5D0p"})
      touch(std::string("/dev/snd/") + n);
    // The targets are relative to by-id, so ../controlC1 points into /dev/snd.
    link("/dev/snd/by-id/usb-GN_Jabra_Link_380_ABC-00", "../controlC1");
    link("/dev/snd/by-id/usb-Cam_Webcam_C920_X-02", "../controlC2");
    link("/dev/snd/by-id/usb-Zoom_H1-00", "../controlC3");
    link("/dev/snd/by-id/usb-Play_Only-00", "../controlC4");
    // This link points at a pcm node rather than a control node, so no card number can be read
    // from it.
    link("/dev/snd/by-id/usb-Bad-00", "../pcmC1D0c");
    // The only by-path link; cam2.env reaches card 3 through it with a path: selector.
    link("/dev/snd/by-path/pci-0000:00:14.0-usb-0:3:1.0", "../controlC3");
    touch("/dev/input/event7");
    touch("/dev/input/hidraw2");
    // The input links begin with card 1's sound link name minus its trailing -00, and the expected
    // eventDev and hidrawDev paths show that this shared prefix is how they are paired.
    link("/dev/input/by-id/usb-GN_Jabra_Link_380_ABC-event-if03", "../event7");
    link("/dev/input/by-id/usb-GN_Jabra_Link_380_ABC-hidraw", "../hidraw2");
  }
  std::string root() const { return dir_.path(); }
  // rel starts with '/', and write is given the path without that slash.
  void touch(const std::string& rel) { dir_.write(rel.substr(1), ""); }
  void link(const std::string& rel, const std::string& target) { fs::create_symlink(target, root() + rel); }
  // Writes a transmitter env file where claimedCards reads AUDIO= lines.
  void camEnv(const std::string& name, const std::string& text) { dir_.write("etc/zelv-transmit/" + name, text); }

  orvane::testing::TestDir dir_;
};

TEST_F(Discovery, AutomaticTakesFirstDuplexWithItsNodes) {
  // An empty selector and "auto" both mean automatic mode: card 1 is the first duplex card, and
  // both of its input nodes come back as full paths under the root.
  const Duplex d = resolveDuplex("", root());
  EXPECT_EQ(d.alsaDev, "hw:1,0");
  EXPECT_EQ(d.eventDev, root() + "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC-event-if03");
  EXPECT_EQ(d.hidrawDev, root() + "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC-hidraw");
  EXPECT_EQ(resolveDuplex("auto", root()), d);
}

TEST_F(Discovery, SelectorsAreCaseSensitiveSubstrings) {
  EXPECT_EQ(resolveDuplex("Jabra", root()).alsaDev, "hw:1,0");
  EXPECT_EQ(resolveDuplex("jabra", root()).alsaDev, "");
  // Card 3 has no input links, so both node fields stay empty.
  EXPECT_EQ(resolveDuplex("id:Zoom", root()), (Duplex{"hw:3,0", "", ""}));
  EXPECT_EQ(resolveDuplex("Auto", root()).alsaDev, "");  // not a keyword
  EXPECT_EQ(resolveDuplex("C920", root()).alsaDev, "");   // capture only
  EXPECT_EQ(resolveDuplex("Play_Only", root()).alsaDev, "");
  EXPECT_EQ(resolveDuplex("Bad", root()).alsaDev, "");  // not a control node
  // id: with nothing after it matches every name, so the first duplex card wins.
  EXPECT_EQ(resolveDuplex("id:", root()).alsaDev, "hw:1,0");
}

TEST_F(Discovery, ClaimedCardsSkipOnlyInAutomaticMode) {
  camEnv("cam1.env", "DEVICE=/dev/video0\n  AUDIO=id:jabra  \r\n");
  camEnv("cam2.env", "AUDIO=path:pci-0000:00:14.0-usb-0:3:\n");
  camEnv("cam3.env", "audio=id:Webcam\nAUDIO = id:Webcam\nAUDIO=\"id:Webcam\"\nAUDIO=auto\n");
  camEnv("other.env", "AUDIO=id:Play");
  EXPECT_EQ(claimedCards(root()), (std::set<std::string>{"hw:1,0", "hw:3,0"}));
  EXPECT_EQ(resolveDuplex("", root()).alsaDev, "");  // 1 and 3 claimed, 5's by-id link is missing
  // An explicit selector still reaches a card that a transmitter has claimed.
  EXPECT_EQ(resolveDuplex("id:Jabra", root()).alsaDev, "hw:1,0");
}

TEST_F(Discovery, QuotesAroundTheRestClaim) {
  camEnv("cam1.env", "AUDIO=id:\"Jabra\"\n");
  // Quotes around the text after id: are dropped before matching, so this still names card 1.
  EXPECT_EQ(claimedCards(root()), (std::set<std::string>{"hw:1,0"}));
  // With card 1 claimed, automatic mode moves on to card 3, the next duplex card.
  EXPECT_EQ(resolveDuplex("", root()).alsaDev, "hw:3,0");
}

TEST_F(Discovery, TransmitterFilesMustBeRegular) {
  fs::create_directories(root() + "/etc/zelv-transmit/cam9.env");  // a directory
  ASSERT_EQ(::mkfifo((root() + "/etc/zelv-transmit/cam8.env").c_str(), 0644), 0);  // must not block
  // Neither the directory nor the FIFO is read as an env file, so nothing is claimed.
  EXPECT_TRUE(claimedCards(root()).empty());
}

TEST_F(Discovery, GlobCharactersMatchOnlyThemselves) {
  link("/dev/snd/by-id/usb-Odd_[x]-00", "../controlC5");
  touch("/dev/input/by-id/usb-Odd_x-event");   // would match the unescaped pattern
  touch("/dev/input/by-id/usb-Odd_[x]-hidraw");
  // The event link is not found because [x] is taken literally, while the hidraw link with the
  // literal brackets is found.
  const Duplex d = resolveDuplex("Odd", root());
  EXPECT_EQ(d.alsaDev, "hw:5,0");
  EXPECT_EQ(d.eventDev, "");
  EXPECT_EQ(d.hidrawDev, root() + "/dev/input/by-id/usb-Odd_[x]-hidraw");
}

TEST_F(Discovery, LinkMustNameAControlNodeExactly) {
  touch("/dev/snd/controlC5x");
  link("/dev/snd/by-id/usb-Odd_x-00", "../controlC5x");
  // controlC5x is not exactly a control node name, so the link is rejected even though the node
  // exists.
  EXPECT_EQ(resolveDuplex("Odd", root()).alsaDev, "");
}

TEST_F(Discovery, BaseNameWithoutDash) {
  link("/dev/snd/by-id/Headset", "../controlC5");
  touch("/dev/input/by-id/Headset-event-kbd");
  // A link name without a dash is used whole as the prefix for the input nodes.
  EXPECT_EQ(resolveDuplex("Headset", root()).eventDev, root() + "/dev/input/by-id/Headset-event-kbd");
}

TEST(AlsaCard, Forms) {
  // The card is the text after hw: up to a following comma; hw:,0 keeps its leading comma rather
  // than giving an empty card, and text without hw: gives an empty result.
  EXPECT_EQ(alsaCard("hw:2,0"), "2");
  EXPECT_EQ(alsaCard("hw:2"), "2");
  EXPECT_EQ(alsaCard("hw:12,3"), "12");
  EXPECT_EQ(alsaCard("hw:,0"), ",0");
  EXPECT_EQ(alsaCard("default"), "");
  EXPECT_EQ(alsaCard(""), "");
}

// Each glob special character, * ? [ ] and the backslash itself, gets a backslash in front.
TEST(GlobEscape, Specials) { EXPECT_EQ(globEscape("a*b?c[d]\\e"), "a\\*b\\?c\\[d\\]\\\\e"); }

}  // namespace
