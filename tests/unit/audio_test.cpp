#include "transmit/audio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orvane::transmit;
namespace fs = std::filesystem;

namespace {

TEST(SoundPatterns, ControlNodeAndUsbPort) {
  auto card = reControlC().search("controlC12");
  ASSERT_TRUE(card);
  EXPECT_EQ((*card)[1], "12");
  EXPECT_FALSE(reControlC().search("controlC"));
  EXPECT_FALSE(reControlC().search("pcmC1D0c"));
  EXPECT_FALSE(reControlC().search("xcontrolC1"));
  EXPECT_FALSE(reControlC().search("controlC\xd9\xa3"));  // Arabic-Indic three is no ASCII digit

  auto port = reUsbPort().search("pci-0000:00:14.0-usb-0:1.4:1.0-video-index0");
  ASSERT_TRUE(port);
  EXPECT_EQ((*port)[1], "pci-0000:00:14.0-usb-0:1.4");
  EXPECT_FALSE(reUsbPort().search("video0"));
  EXPECT_FALSE(reUsbPort().search("pci-0000:00:14.0-usb-0:\xef\xbc\x92:1.0"));  // full-width two
}

// A /dev/snd laid out under a temporary root:
//   controlC0 controlC1 controlC2 controlC7 controlC12 pcmC3D0c pcmC4D0c (plain files)
class SoundLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-audio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const fs::path snd = root_ + "/dev/snd";
    fs::create_directories(snd / "by-id");
    fs::create_directories(snd / "by-path");
    for (const char* node : {"controlC0", "controlC1", "controlC2", "controlC7", "controlC12", "pcmC3D0c", "pcmC4D0c"}) {
      std::ofstream(snd / node) << "";
    }
    const std::vector<std::pair<std::string, std::string>> byId = {
        {"usb-Aaa_Webcam-00", "../pcmC3D0c"},                               // not a control node
        {"usb-Bbb_Gone-00", "../controlC9"},                                // dangling
        {"usb-Chain_Mic-00", "../by-path/pci-0000:00:14.0-usb-0:2:1.0"},    // a link to a link
        {"usb-GN_Netcom_Jabra_Link_380-00", "../controlC1"},
        {"usb-Zoom_H2n-00", "../controlC12"},
        {"usb-\xc3\x84rger_Mic-00", "../controlC0"},                        // "Ärger"
    };
    for (const auto& [name, target] : byId) fs::create_symlink(target, snd / "by-id" / name);
    const std::vector<std::pair<std::string, std::string>> byPath = {
        {".dot-card", "../controlC7"},
        {"pci-0000:00:14.0-usb-0:2:1.0", "../controlC1"},
        {"pci-0000:00:14.0-usb-0:21:1.0", "../controlC12"},
        {"pci-0000:00:14.0-usbv2-0:2:1.0", "../controlC2"},
        {"pci-0000:00:14.0-usbv3-0:3:1.0", "../controlC2"},
        {"pci-0000:00:14.0-usb-0:4:1.0", "../pcmC4D0c"},
        {"pci-0000:00:14.0-usb-0:5:1.0", "../controlC5"},
    };
    for (const auto& [name, target] : byPath) fs::create_symlink(target, snd / "by-path" / name);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
};

TEST_F(SoundLinks, ResolveAudio) {
  const std::string cam = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:";
  struct Case {
    std::string video;
    std::string spec;
    std::string want;
  };
  const std::vector<Case> cases = {
      // No sound, and settings that are not keywords.
      {"", "", ""},
      {"", "none", ""},
      {"", "NONE", "NONE"},
      {"", "Auto", "Auto"},
      {"", "ID:x", "ID:x"},
      {"", "hw:5,0", "hw:5,0"},
      {"", "default", "default"},
      // By identity: a substring, any case.
      {"", "id:jabra", "hw:1,0"},
      {"", "id:JaBrA_LINK", "hw:1,0"},
      {"", "id:h2n", "hw:12,0"},
      {"", "id:\xc3\xa4RGER", "hw:0,0"},  // "äRGER"
      {"", "id:chain", "hw:1,0"},
      {"", "id:", "hw:1,0"},  // first in order that leads to a control node (pcm and dangling skipped)
      {"", "id:webcam", ""},
      {"", "id:gone", ""},
      {"", "id:nothing", ""},
      // By bus position: a prefix, case-sensitive, never the usbv2-/usbv3- aliases.
      {"", "path:", "hw:7,0"},  // dot-names count, and sort first
      {"", "path:pci-0000:00:14.0-usb-0:2", "hw:12,0"},  // ...0:21:... sorts before ...0:2:...
      {"", "path:pci-0000:00:14.0-usb-0:2:", "hw:1,0"},
      {"", "path:PCI-0000", ""},
      {"", "path:pci-0000:00:14.0-usbv2", ""},
      {"", "path:pci-0000:00:14.0-usbv3-0:3", ""},
      {"", "path:pci-0000:00:14.0-usb-0:4", ""},
      {"", "path:pci-0000:00:14.0-usb-0:5", ""},
      // The camera's own port.
      {cam + "2:1.0-video-index0", "auto", "hw:1,0"},
      {cam + "21:1.0-video-index0", "auto", "hw:12,0"},
      {cam + "3:1.0-video-index0", "auto", ""},
      {cam + "6:1.0-video-index0", "auto", ""},
      {"/dev/video0", "auto", ""},
      {"", "auto", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveAudio(c.video, c.spec, root_), c.want) << c.spec << " " << c.video;
  }
}

TEST_F(SoundLinks, LookupsDirectly) {
  EXPECT_EQ(AlsaFromByID("ZOOM", root_), "hw:12,0");
  EXPECT_EQ(AlsaFromByPath("pci-0000:00:14.0-usb-0:21:", root_), "hw:12,0");
  // Only the by-id names count for the identity lookup, only by-path for the position.
  EXPECT_EQ(AlsaFromByID("pci-0000", root_), "");
  EXPECT_EQ(AlsaFromByPath("usb-", root_), "");
}

TEST(SoundLinksMissing, UnreadableDirectoriesGiveNothing) {
  EXPECT_EQ(AlsaFromByID("", "/nonexistent-orvane-root"), "");
  EXPECT_EQ(AlsaFromByPath("", "/nonexistent-orvane-root"), "");
  EXPECT_EQ(resolveAudio("/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0", "auto",
                         "/nonexistent-orvane-root"),
            "");
}

}  // namespace
