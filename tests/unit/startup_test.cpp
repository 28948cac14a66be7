// The transmitter's start-up: options, then the file, then the required settings, the values
// bound for pipeline text and the default channel name; refusals end the process.
#include "testdir.h"
#include "transmit/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::transmit {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The whole text settleConfig prints when the device or the stream id is still empty once options
// and file are applied; several tests compare the entire output to it, so the message and this
// copy must change together.
const char kMissing[] = "--device et --streamid sont requis (ou --config)\n";

// Puts a program name in front as argv[0], as a real command line has, and hands out pointers into
// the by-value copy of the strings, which lives until the call returns; the trailing null follows
// the argv convention while argc counts only the real strings.
Config settle(std::vector<std::string> args) {
  args.insert(args.begin(), "orvane-transmit");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return settleConfig(static_cast<int>(args.size()), argv.data());
}

// Gives each test its own directory; write returns the full path of the file it made, ready for
// --config.
class Startup : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) { return dir_.write(name, content); }

  orvane::testing::TestDir dir_;
};

TEST_F(Startup, HelpExitsWithZero) {
  // Each spelling, including the single-dash long form, must end the process with status 0 and
  // print a help text that names streamid and shows an example.
  for (const char* flag : {"-h", "--help", "-help"}) {
    const std::vector<std::string> args = {flag};
    EXPECT_EXIT(settle(args), ExitedWithCode(0), AllOf(HasSubstr("streamid"), HasSubstr("ex. publish:PCCAM1")))
        << flag;
  }
}

TEST_F(Startup, BadOptionExitsWithTwoAndTheHelp) {
  // An unknown option, a non-numeric port, a comma decimal, and an option left without its value
  // each exit with 2 and print the help, recognised here by its bitrate-min entry.
  for (const char* bad : {"--nonsense=1", "--port=abc", "--weight=1,5", "--device"}) {
    const std::vector<std::string> args = {"--streamid=s", bad};
    EXPECT_EXIT(settle(args), ExitedWithCode(2), HasSubstr("bitrate-min")) << bad;
  }
}

TEST_F(Startup, OptionsAloneAreEnough) {
  Config c = settle({"-device", "/dev/video0", "--streamid=publish:PCCAM1", "--port=010", "--weight", "2.5"});
  EXPECT_EQ(c.Device, "/dev/video0");
  EXPECT_EQ(c.StreamID, "publish:PCCAM1");
  EXPECT_EQ(c.Port, 8);  // base prefixes hold on the command line
  EXPECT_EQ(c.Weight, 2.5);
  EXPECT_EQ(c.Chan, "");  // no file, no chan: no name
}

TEST_F(Startup, FileOverridesOptionsWhateverTheOrder) {
  const std::string f = write("cam12.env", "DEVICE=/dev/video1\nstreamid=publish:FILE\nport=9100\n");
  // The file's keys win whether --config comes before or after the options, so the file is applied
  // once all options are read; the key DEVICE in capitals still sets the device.
  for (bool fileFirst : {true, false}) {
    std::vector<std::string> args = {"--device=/dev/video0", "--port", "7000", "--bitrate=3000"};
    args.insert(fileFirst ? args.begin() : args.end(), {"--config", f});
    Config c = settle(args);
    EXPECT_EQ(c.Device, "/dev/video1");
    EXPECT_EQ(c.StreamID, "publish:FILE");
    EXPECT_EQ(c.Port, 9100);
    EXPECT_EQ(c.Bitrate, 3000);  // not in the file: the option stays
    EXPECT_EQ(c.Chan, "cam12");
  }
}

// An explicit chan, from the option or the file's chan key, is used as given; otherwise the file
// name without its extension gives cam12, and a name that is nothing but the extension gives an
// empty chan.
TEST_F(Startup, ChanOptionOrKeyWinsOverTheFileName) {
  const std::string plain = write("cam12.env", "device=/dev/video1\nstreamid=s\n");
  EXPECT_EQ(settle({"--chan=studio", "--config=" + plain}).Chan, "studio");
  const std::string keyed = write("cam13.env", "device=/dev/video1\nstreamid=s\nchan=plateau\n");
  EXPECT_EQ(settle({"--config=" + keyed}).Chan, "plateau");
  const std::string dotOnly = write(".env", "device=/dev/video1\nstreamid=s\n");
  EXPECT_EQ(settle({"--config=" + dotOnly}).Chan, "");
}

TEST_F(Startup, MissingDeviceOrStreamIdExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--streamid=s"},
      {"--device=/dev/video0"},
      // Parsing stops at the plain word, so the options after it are not applied.
      {"word", "--device", "/dev/video0", "--streamid", "s"},
      {"--", "--device", "/dev/video0", "--streamid", "s"},
      // An empty device in the file overrides the option.
      {"--device=/dev/video0", "--streamid=s", "--config=" + write("nodev.env", "device=\n")},
  };
  // Each case must print exactly kMissing and nothing more; the streamed size only tells the
  // failing case apart.
  for (const auto& args : cases) {
    EXPECT_EXIT(settle(args), ExitedWithCode(2), ::testing::Eq(std::string(kMissing))) << args.size();
  }
}

TEST_F(Startup, BadConfigFileExitsWithTwoNamingIt) {
  // A missing file, a line of 65536 characters and a non-numeric port each exit with 2 and start
  // with the path; for a bad value the key is shown in lower case with its value.
  const std::string missing = dir_ / "absent.env";
  const std::string longLine = write("long.env", "streamid=" + std::string(65536, 'a') + "\n");
  const std::string badValue = write("bad.env", "device=/dev/video0\nstreamid=s\nPORT=12a\n");
  const std::vector<std::string> opts = {"--device=/dev/video0", "--streamid=s"};

  auto withConfig = [&](const std::string& path) {
    std::vector<std::string> a = opts;
    a.push_back("--config=" + path);
    return a;
  };
  EXPECT_EXIT(settle(withConfig(missing)), ExitedWithCode(2), StartsWith("config " + missing + " : "));
  EXPECT_EXIT(settle(withConfig(longLine)), ExitedWithCode(2), StartsWith("config " + longLine + " : "));
  EXPECT_EXIT(settle(withConfig(badValue)), ExitedWithCode(2), StartsWith("config " + badValue + " : port=12a : "));
  // The file is read before the required settings are looked at.
  const std::vector<std::string> onlyFile = {"--config=" + badValue};
  EXPECT_EXIT(settle(onlyFile), ExitedWithCode(2), StartsWith("config " + badValue + " : port=12a : "));
}

TEST_F(Startup, ValueThatWouldBreakThePipelineTextExitsWithTwo) {
  // A blank or a pipeline separator in the host, or an escaped quote inside the stream id, is
  // refused rather than placed in the pipeline text.
  const std::vector<std::string> badHost = {"--device=/dev/video0", "--streamid=s", "--host=regie ! fakesink"};
  EXPECT_EXIT(settle(badHost), ExitedWithCode(2), StartsWith("host : valeur refusée"));
  const std::string f = write("cam2.env", "streamid=\"publish:A\\\" x=1\"\n");
  const std::vector<std::string> badStream = {"--device=/dev/video0", "--config", f};
  EXPECT_EXIT(settle(badStream), ExitedWithCode(2), StartsWith("streamid : valeur refusée"));
  // Required settings come first.
  const std::vector<std::string> both = {"--device=/dev/video0", "--host=bad host"};
  // With the stream id missing and the host bad at once, only the missing-settings message is
  // printed.
  EXPECT_EXIT(settle(both), ExitedWithCode(2), ::testing::Eq(std::string(kMissing)));
}

}  // namespace
}  // namespace orvane::transmit
