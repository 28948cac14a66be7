// The transmitter's configuration: key conversions, the KEY=VALUE file reader, the check of
// the values bound for pipeline text and the channel name taken from the file name.
#include "testdir.h"
#include "transmit/config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace orvane::transmit {
namespace {

using Value = std::variant<std::string, int64_t, double, bool>;

// Which field each file key lands in, written out here independently of the reader.
const std::map<std::string, std::function<Value(const Config&)>>& fieldByKey() {
  // Built once, on the first call, and shared by every test after it. Each lambda copies one
  // Config field into Value, and the alternative it lands in follows the field's type. Comparing
  // with sameValue therefore also checks the kind: an int64_t 0 and a double 0.0 sit in different
  // alternatives and never compare equal.
  static const std::map<std::string, std::function<Value(const Config&)>> m = {
      {"device", [](const Config& c) -> Value { return c.Device; }},
      {"host", [](const Config& c) -> Value { return c.Host; }},
      {"port", [](const Config& c) -> Value { return c.Port; }},
      {"streamid", [](const Config& c) -> Value { return c.StreamID; }},
      {"bitrate", [](const Config& c) -> Value { return c.Bitrate; }},
      {"width", [](const Config& c) -> Value { return c.Width; }},
      {"height", [](const Config& c) -> Value { return c.Height; }},
      {"fps", [](const Config& c) -> Value { return c.FPS; }},
      {"gop", [](const Config& c) -> Value { return c.GOP; }},
      {"latency", [](const Config& c) -> Value { return c.Latency; }},
      {"format", [](const Config& c) -> Value { return c.Format; }},
      {"audio", [](const Config& c) -> Value { return c.Audio; }},
      {"audio_codec", [](const Config& c) -> Value { return c.AudioCodec; }},
      {"audio_bitrate", [](const Config& c) -> Value { return c.AudioBitrate; }},
      {"audio_gain", [](const Config& c) -> Value { return c.AudioGainDb; }},
      {"monitor_port", [](const Config& c) -> Value { return c.MonitorPort; }},
      {"eptz", [](const Config& c) -> Value { return c.Eptz; }},
      {"capture_width", [](const Config& c) -> Value { return c.CaptureWidth; }},
      {"capture_height", [](const Config& c) -> Value { return c.CaptureHeight; }},
      {"ptz_pan", [](const Config& c) -> Value { return c.PtzPan; }},
      {"ptz_tilt", [](const Config& c) -> Value { return c.PtzTilt; }},
      {"ptz_zoom", [](const Config& c) -> Value { return c.PtzZoom; }},
      {"cpb_size", [](const Config& c) -> Value { return c.CPBSize; }},
      {"mux_latency", [](const Config& c) -> Value { return c.MuxLatency; }},
      {"stall_timeout", [](const Config& c) -> Value { return c.StallTimeout; }},
      {"start_timeout", [](const Config& c) -> Value { return c.StartTimeout; }},
      {"rebuild_delay", [](const Config& c) -> Value { return c.RebuildDelay; }},
      {"stats_interval", [](const Config& c) -> Value { return c.StatsInterval; }},
      {"peer_timeout", [](const Config& c) -> Value { return c.PeerTimeout; }},
      {"chan", [](const Config& c) -> Value { return c.Chan; }},
      {"bitrate_min", [](const Config& c) -> Value { return c.BitrateMin; }},
      {"weight", [](const Config& c) -> Value { return c.Weight; }},
  };
  return m;
}

// std::map::at throws std::out_of_range for a key missing from the table, so a case naming such a
// key fails with an exception instead of reading some other field.
Value fieldOf(const Config& c, const std::string& key) { return fieldByKey().at(key)(c); }

// NaN never equals itself; two NaNs count as the same stored value here.
bool sameValue(const Value& a, const Value& b) {
  // Only the double-with-double pairing needs care; any other pairing goes to the variant
  // operator== below, which compares the held alternative first and the value after.
  if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
    double x = std::get<double>(a), y = std::get<double>(b);
    // NaN against NaN counts as equal and NaN against 1.0 as unequal; two non-NaN doubles fall
    // through to the ordinary comparison, so infinities of the same sign are equal.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  }
  return a == b;
}

// Text for failure messages: strings in quotes so an empty or blank value stays visible, booleans
// as words, numbers through std::to_string, which writes doubles with six decimals (-6.5 prints as
// -6.500000).
std::string show(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return "\"" + x + "\"";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else return std::to_string(x);
      },
      v);
}

// Checks every key of the table against its default, so a changed default, or a field whose value
// is of a different kind, fails here with the key named.
TEST(ConfigDefaults, HoldTheDocumentedValues) {
  const Config c = Defaults();
  const std::map<std::string, Value> expected = {
      {"device", std::string()}, {"host", std::string(DefaultHost)}, {"port", int64_t{8890}},
      {"streamid", std::string()}, {"bitrate", int64_t{6000}}, {"width", int64_t{1920}},
      {"height", int64_t{1080}}, {"fps", int64_t{30}}, {"gop", int64_t{15}},
      {"latency", int64_t{200}}, {"format", std::string()}, {"audio", std::string("auto")},
      {"audio_codec", std::string("opus")}, {"audio_bitrate", int64_t{128}}, {"audio_gain", 0.0},
      {"monitor_port", int64_t{0}}, {"eptz", false}, {"capture_width", int64_t{0}},
      {"capture_height", int64_t{0}}, {"ptz_pan", 0.0}, {"ptz_tilt", 0.0}, {"ptz_zoom", 0.0},
      {"cpb_size", int64_t{0}}, {"mux_latency", int64_t{5000}}, {"stall_timeout", int64_t{5}},
      {"start_timeout", int64_t{20}}, {"rebuild_delay", int64_t{3}}, {"stats_interval", int64_t{30}},
      {"peer_timeout", int64_t{20}}, {"chan", std::string()}, {"bitrate_min", int64_t{800}},
      {"weight", 1.0},
  };
  // Pins the checked keys at 32, the number of entries in fieldByKey, so an entry dropped from
  // expected fails rather than going unchecked; an entry the table lacks would throw in fieldOf.
  ASSERT_EQ(expected.size(), 32u);
  for (const auto& [key, want] : expected) {
    EXPECT_TRUE(sameValue(fieldOf(c, key), want)) << key << " = " << show(fieldOf(c, key));
  }
  // CapW, CapH and CapFPS have no file key in the table, so they are checked by name.
  EXPECT_EQ(c.CapW, 0);
  EXPECT_EQ(c.CapH, 0);
  EXPECT_EQ(c.CapFPS, 0);
  // The "defaults" pipeline case below relies on this, since an empty host is refused there.
  EXPECT_FALSE(std::string(DefaultHost).empty());
}

// One call of Config::set: a key, the text after '=' and the stored value expected.
struct SetCase {
  std::string key;
  std::string value;
  std::optional<Value> want;  // nullopt: a conversion error, the field keeps its value
};

// Lets googletest print a case as key=value in failure output instead of the raw bytes of the
// struct.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.key << "=" << c.value; }

class ConfigSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(ConfigSet, ConvertsOrRefusesKeepingTheField) {
  const SetCase& tc = GetParam();
  Config c = Defaults();
  // Start from the opposite of the expected boolean, so that the case is seen to act.
  c.Eptz = !(tc.want && std::holds_alternative<bool>(*tc.want) && std::get<bool>(*tc.want));
  // Taken after the Eptz change, so an error case compares against what the field held just before
  // set.
  const Value before = fieldOf(c, tc.key);
  // The returned error is empty on success; the streamed *err below is evaluated only when the
  // assertion fails, that is when an error is present.
  auto err = c.set(tc.key, tc.value);
  if (tc.want) {
    EXPECT_FALSE(err) << *err;
    EXPECT_TRUE(sameValue(fieldOf(c, tc.key), *tc.want)) << show(fieldOf(c, tc.key));
  } else {
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->empty());
    // The message must quote the refused text; an empty value is skipped because find("") matches
    // at position 0 of any string.
    if (!tc.value.empty()) {
      EXPECT_NE(err->find(tc.value), std::string::npos) << *err;
    }
    EXPECT_TRUE(sameValue(fieldOf(c, tc.key), before)) << show(fieldOf(c, tc.key));
  }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One accepted value for each of the 32 keys, most of them unlike the defaults so that a set which
// did nothing fails. Texts are stored as written, colons and dashes included; "40" becomes 40.0 in
// a double field and "1.5e2" shows exponent notation, giving 150.0.
INSTANTIATE_TEST_SUITE_P(
    EveryKey, ConfigSet,
    ::testing::Values(
        SetCase{"device", "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0",
                Value(std::string("/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"))},
        SetCase{"host", "srt.example.org", Value(std::string("srt.example.org"))},
        SetCase{"port", "9001", Value(int64_t{9001})},
        SetCase{"streamid", "publish:PCCAM1", Value(std::string("publish:PCCAM1"))},
        SetCase{"bitrate", "4000", Value(int64_t{4000})},
        SetCase{"width", "1280", Value(int64_t{1280})},
        SetCase{"height", "720", Value(int64_t{720})},
        SetCase{"fps", "25", Value(int64_t{25})},
        SetCase{"gop", "50", Value(int64_t{50})},
        SetCase{"latency", "120", Value(int64_t{120})},
        SetCase{"format", "MJPG", Value(std::string("MJPG"))},
        SetCase{"audio", "id:jabra", Value(std::string("id:jabra"))},
        SetCase{"audio_codec", "aac", Value(std::string("aac"))},
        SetCase{"audio_bitrate", "96", Value(int64_t{96})},
        SetCase{"audio_gain", "-6.5", Value(-6.5)},
        SetCase{"monitor_port", "-1", Value(int64_t{-1})},
        SetCase{"eptz", "1", Value(true)},
        SetCase{"capture_width", "3840", Value(int64_t{3840})},
        SetCase{"capture_height", "2160", Value(int64_t{2160})},
        SetCase{"ptz_pan", "-12.5", Value(-12.5)},
        SetCase{"ptz_tilt", "40", Value(40.0)},
        SetCase{"ptz_zoom", "1.5e2", Value(150.0)},
        SetCase{"cpb_size", "3000", Value(int64_t{3000})},
        SetCase{"mux_latency", "0", Value(int64_t{0})},
        SetCase{"stall_timeout", "7", Value(int64_t{7})},
        SetCase{"start_timeout", "30", Value(int64_t{30})},
        SetCase{"rebuild_delay", "4", Value(int64_t{4})},
        SetCase{"stats_interval", "0", Value(int64_t{0})},
        SetCase{"peer_timeout", "60", Value(int64_t{60})},
        SetCase{"chan", "cam9", Value(std::string("cam9"))},
        SetCase{"bitrate_min", "500", Value(int64_t{500})},
        SetCase{"weight", "2.5", Value(2.5)}));

// Integer text is decimal over the whole int64_t range with an optional sign: "010" is ten, not
// octal. Hexadecimal, underscores, a fraction, a lone sign, a trailing blank, empty text and one
// past either limit are refused rather than wrapped. set puts no range on the port itself, since
// -5 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Integers, ConfigSet,
    ::testing::Values(SetCase{"port", "+5", Value(int64_t{5})}, SetCase{"port", "-5", Value(int64_t{-5})},
                      SetCase{"port", "010", Value(int64_t{10})},  // decimal in the file
                      SetCase{"port", "9223372036854775807", Value(std::numeric_limits<int64_t>::max())},
                      SetCase{"port", "-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
                      SetCase{"port", "", std::nullopt}, SetCase{"port", "1.0", std::nullopt},
                      SetCase{"port", "0x10", std::nullopt}, SetCase{"port", "1_000", std::nullopt},
                      SetCase{"port", "+", std::nullopt}, SetCase{"port", "5 ", std::nullopt},
                      SetCase{"port", "9223372036854775808", std::nullopt},
                      SetCase{"port", "-9223372036854775809", std::nullopt}));

// Only '.' separates decimals, so "1,5" is refused, as are empty text and letters. "nan", "inf"
// and "-Infinity" are stored as NaN and infinities, and a leading '+' or a missing leading digit
// (".5" gives 0.5) is accepted.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ConfigSet,
    ::testing::Values(SetCase{"weight", "1,5", std::nullopt}, SetCase{"weight", "", std::nullopt},
                      SetCase{"weight", "abc", std::nullopt}, SetCase{"weight", "nan", Value(kNaN)},
                      SetCase{"weight", "inf", Value(kInf)}, SetCase{"weight", "-Infinity", Value(-kInf)},
                      SetCase{"audio_gain", "+6", Value(6.0)}, SetCase{"ptz_pan", ".5", Value(0.5)}));

// Only "1" and "true" in any letter case give true; every other text, "yes", "on", "01" and empty
// included, gives false and never an error.
INSTANTIATE_TEST_SUITE_P(
    Booleans, ConfigSet,
    ::testing::Values(SetCase{"eptz", "yes", Value(false)}, SetCase{"eptz", "on", Value(false)},
                      SetCase{"eptz", "0", Value(false)}, SetCase{"eptz", "", Value(false)},
                      SetCase{"eptz", "01", Value(false)}, SetCase{"eptz", "TRUE", Value(true)},
                      SetCase{"eptz", "tRuE", Value(true)}, SetCase{"eptz", "1", Value(true)}));

// Texts are stored with no check at set time: an empty host, a lower-case format and an unknown
// codec all pass, and the host is refused only later by checkPipelineValues.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigSet,
    ::testing::Values(SetCase{"host", "", Value(std::string())},
                      SetCase{"format", "mjpg", Value(std::string("mjpg"))},
                      SetCase{"audio_codec", "flac", Value(std::string("flac"))}));

// Keys must match exactly: upper case, a trailing blank, a hyphen for the underscore or an "export
// " prefix makes an unknown key, which set ignores without an error. After each try every field in
// the table is compared with a fresh Defaults().
TEST(ConfigSetKeys, UnknownAndEmptyKeysChangeNothing) {
  for (const char* key : {"", "export device", "DEVICE", "device ", "bitrate-min", "nothing"}) {
    Config c = Defaults();
    EXPECT_FALSE(c.set(key, "42")) << key;
    for (const auto& [k, get] : fieldByKey())
      EXPECT_TRUE(sameValue(get(c), get(Defaults()))) << "key '" << key << "' changed " << k;
  }
}

// A private directory of files for the reader, removed afterwards.
class EnvFileTest : public ::testing::Test {
 protected:
  // Writes the file into the private directory and returns the path handed to LoadEnvFile.
  std::string write(const std::string& name, const std::string& content) { return dir_.write(name, content); }

  orvane::testing::TestDir dir_;
};

TEST_F(EnvFileTest, AppliesTheLineRules) {
  const std::string path = write("cam1.env",
                                 "# port=1111\n"
                                 "   # width=1\n"
                                 "\r\n"
                                 "no equals sign here\n"
                                 "export height=1\n"
                                 "=orphan\n"
                                 "  BITRATE = \"4000\"\r\n"
                                 "device=' /dev/video0 '\n"
                                 "streamid=publish:A#1\n"
                                 "latency=100\n"
                                 "latency=300\r\n"
                                 "Audio_Codec=\"'aac'\"\n"
                                 "fps=50");  // last line without LF
  Config c = Defaults();
  auto err = c.LoadEnvFile(path);
  // Passing means the line without '=' and the line with an empty key were passed over without an
  // error.
  ASSERT_FALSE(err) << *err;
  // "# port=1111" is a comment, so the default port stays.
  EXPECT_EQ(c.Port, 8890);
  // A '#' after leading blanks still starts a comment.
  EXPECT_EQ(c.Width, 1920);
  // The "export " line sets nothing and raises no error.
  EXPECT_EQ(c.Height, 1080);
  // Key case and blanks around the key and '=' do not matter, a pair of double quotes comes off
  // and the CR before LF is dropped, so "  BITRATE = \"4000\"\r" gives 4000.
  EXPECT_EQ(c.Bitrate, 4000);
  // Single quotes come off too, while blanks inside them are kept.
  EXPECT_EQ(c.Device, " /dev/video0 ");
  // A '#' inside a value is part of it, not a comment.
  EXPECT_EQ(c.StreamID, "publish:A#1");
  // The later of two lines for one key wins: 100, then 300, leaves 300.
  EXPECT_EQ(c.Latency, 300);
  // Both the outer double quotes and the inner single quotes come off.
  EXPECT_EQ(c.AudioCodec, "aac");
  // The final line is read although it has no LF.
  EXPECT_EQ(c.FPS, 50);
}

// An empty file is no error and leaves the defaults in place; Host stands for them all.
TEST_F(EnvFileTest, EmptyFileChangesNothing) {
  Config c = Defaults();
  EXPECT_FALSE(c.LoadEnvFile(write("empty.env", "")));
  EXPECT_EQ(c.Host, DefaultHost);
}

// Lines are applied in order and the first failing one ends the read: port=1 and width=640 stay
// applied, while port=3 and height=480 are never reached.
TEST_F(EnvFileTest, BadLineStopsBeforeTheLinesAfterIt) {
  const std::string path = write("bad.env", "port=1\nwidth=640\nPORT=abc\nport=3\nheight=480\n");
  Config c = Defaults();
  auto err = c.LoadEnvFile(path);
  ASSERT_TRUE(err);
  // rfind(..., 0) can only match at position 0, so this is a starts-with check: the message opens
  // with the key in lower case, though the file wrote PORT, then '=', the raw value and " : ".
  EXPECT_EQ(err->rfind("port=abc : ", 0), 0u) << *err;
  EXPECT_EQ(c.Port, 1);
  EXPECT_EQ(c.Width, 640);
  EXPECT_EQ(c.Height, 1080);
}

// An empty integer value is refused rather than read as 0.
TEST_F(EnvFileTest, EmptyIntegerValueIsAnError) {
  Config c = Defaults();
  auto err = c.LoadEnvFile(write("e.env", "bitrate=\n"));
  ASSERT_TRUE(err);
  // An empty value shows as nothing between '=' and " : ".
  EXPECT_EQ(err->rfind("bitrate= : ", 0), 0u) << *err;
  EXPECT_EQ(c.Bitrate, 6000);
}

struct LongLineCase {
  size_t contentBytes;  // bytes of the line before its line end
  const char* ending;   // "\n", "\r\n" or "" (last line)
  bool accepted;
};

void PrintTo(const LongLineCase& c, std::ostream* os) {
  *os << c.contentBytes << (c.ending[0] == '\r' ? " CRLF" : c.ending[0] == '\n' ? " LF" : " last");
}

class EnvFileLongLine : public EnvFileTest, public ::testing::WithParamInterface<LongLineCase> {};

// The limit counts every byte before the LF, a CR included: 65535 + LF and 65534 + CRLF (65535
// bytes before the LF) pass, 65536 + LF and 65535 + CRLF (65536) are refused, and a last line
// without LF is held to the same 65535 bytes.
TEST_P(EnvFileLongLine, RefusesLinesOf64KiBOrMore) {
  const LongLineCase& tc = GetParam();
  const std::string prefix = "streamid=";
  // contentBytes includes the nine bytes of "streamid=", so 65535 gives 65526 'a' bytes.
  const std::string line = prefix + std::string(tc.contentBytes - prefix.size(), 'a');
  // A key before the long line shows that reading happened; one after shows it goes on.
  std::string content = "width=640\n" + line + tc.ending;
  // The height line is added only when the long line has an ending; otherwise it would join the
  // long line.
  if (tc.ending[0] != '\0') content += "height=480\n";
  Config c = Defaults();
  auto err = c.LoadEnvFile(write("long.env", content));
  EXPECT_EQ(c.Width, 640);
  if (tc.accepted) {
    ASSERT_FALSE(err) << *err;
    // The stored id is exactly the run of 'a' bytes, which shows the CR of a CRLF ending was not
    // kept.
    EXPECT_EQ(c.StreamID.size(), tc.contentBytes - prefix.size());
    if (tc.ending[0] != '\0') {
      EXPECT_EQ(c.Height, 480);
    }
  } else {
    ASSERT_TRUE(err);
    // The refusal must carry the fragment "trop longue" in its message.
    EXPECT_NE(err->find("trop longue"), std::string::npos) << *err;
    EXPECT_TRUE(c.StreamID.empty());
    // A refused line sets nothing and ends the read, so height keeps 1080, the 200000-byte line
    // included.
    EXPECT_EQ(c.Height, 1080);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, EnvFileLongLine,
                         ::testing::Values(LongLineCase{65535, "\n", true}, LongLineCase{65536, "\n", false},
                                           LongLineCase{65534, "\r\n", true},
                                           LongLineCase{65535, "\r\n", false}, LongLineCase{65535, "", true},
                                           LongLineCase{65536, "", false}, LongLineCase{200000, "\n", false}));

TEST_F(EnvFileTest, UnreadableFileNamesThePath) {
  Config c = Defaults();
  const std::string missing = dir_ / "missing.env";
  auto err = c.LoadEnvFile(missing);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find(missing), std::string::npos) << *err;

  auto dirErr = c.LoadEnvFile(dir_.path());  // opens, then cannot be read
  ASSERT_TRUE(dirErr);
  EXPECT_NE(dirErr->find(dir_.path()), std::string::npos) << *dirErr;
}

// Counts the entries of /proc/self/fd, this process's open descriptors on Linux. The iterator
// holds one descriptor of its own while it runs, the same in each count, so two counts stay
// comparable.
size_t openDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// The paths cover a good file, a conversion error, an over-long line and a directory that opens
// but cannot be read; 50 rounds make 200 calls, so one descriptor lost per call in any case would
// show in the count.
TEST_F(EnvFileTest, ClosesTheFileWhateverTheOutcome) {
  const std::vector<std::string> paths = {
      write("ok.env", "port=1\n"), write("bad.env", "port=x\n"),
      write("long.env", std::string(70000, 'x') + "\n"), dir_.path()};
  const size_t before = openDescriptors();
  for (int round = 0; round < 50; ++round)
    for (const auto& p : paths) {
      Config c = Defaults();
      (void)c.LoadEnvFile(p);
    }
  EXPECT_EQ(openDescriptors(), before);
}

// One case of the pipeline check: a test name, a change applied to a valid base Config and the key
// whose refusal is expected.
struct PipelineCase {
  std::string name;
  std::function<void(Config&)> change;
  std::string refusedKey;  // empty: accepted
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class PipelineValues : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineValues, AcceptsOrNamesTheKey) {
  const PipelineCase& tc = GetParam();
  Config c = Defaults();
  // Both are empty by default; a by-path device with colons and dashes and a publish stream id
  // give a base that the "defaults" case shows passing.
  c.Device = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-video-index0";
  c.StreamID = "publish:PCCAM1";
  tc.change(c);
  // The result is empty when every value is accepted.
  auto msg = checkPipelineValues(c);
  if (tc.refusedKey.empty()) {
    EXPECT_FALSE(msg) << *msg;
  } else {
    ASSERT_TRUE(msg);
    // The message must begin with the refused key and " : valeur refusée", so it names the key the
    // case changed.
    EXPECT_EQ(msg->rfind(tc.refusedKey + " : valeur refusée", 0), 0u) << *msg;
  }
}

// Builds a capture-free lambda that sets one field; the macro is undefined again after the two
// instantiations.
#define SET(field, value) [](Config& c) { c.field = value; }

// Hosts are checked loosely: underscores, non-ASCII letters, a leading hyphen, an empty label, a
// 64-byte label and a lone '!' all pass, as do IPv4 and bracketed IPv6. Stream ids may hold UTF-8,
// blanks, '#' and parentheses; format and audio_codec are not checked; audio allows blanks and
// quotes after "id:" and takes the none, empty, path:, hw:, plughw: and default forms. The last
// argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Accepted, PipelineValues,
    ::testing::Values(
        PipelineCase{"defaults", [](Config&) {}, ""},
        PipelineCase{"host_name", SET(Host, "srt-1.regie.example.org"), ""},
        PipelineCase{"host_fqdn", SET(Host, "regie.local."), ""},
        PipelineCase{"host_ipv4", SET(Host, "192.168.1.20"), ""},
        PipelineCase{"host_ipv6", SET(Host, "[::1]"), ""},
        PipelineCase{"host_ipv6_full", SET(Host, "[2001:db8::8a2e:370:7334]"), ""},
        PipelineCase{"host_label_63", SET(Host, std::string(63, 'a') + ".local"), ""},
        // Names that resolve on many sites though no strict host-name rule admits them.
        PipelineCase{"host_underscore", SET(Host, "regie_1.local"), ""},
        PipelineCase{"host_non_ascii", SET(Host, "régie-écran.local"), ""},
        PipelineCase{"host_leading_hyphen", SET(Host, "-regie.local"), ""},
        PipelineCase{"host_empty_label", SET(Host, "regie..local"), ""},
        PipelineCase{"host_label_64", SET(Host, std::string(64, 'a') + ".local"), ""},
        PipelineCase{"host_bang", SET(Host, "regie!"), ""},
        PipelineCase{"device_plain", SET(Device, "/dev/video0"), ""},
        PipelineCase{"streamid_utf8", SET(StreamID, "publish:caméra #1 (régie)"), ""},
        PipelineCase{"format_nv12", SET(Format, "NV12"), ""},
        PipelineCase{"format_lower", SET(Format, "mjpg"), ""},
        // Never offered by a camera, so never written into the pipeline text.
        PipelineCase{"format_caps", SET(Format, "NV12,width=1"), ""},
        PipelineCase{"audio_none", SET(Audio, "none"), ""},
        PipelineCase{"audio_empty", SET(Audio, ""), ""},
        PipelineCase{"audio_id_blanks", SET(Audio, "id:Jabra Link 380 \"x\""), ""},
        PipelineCase{"audio_path", SET(Audio, "path:pci-0000:00:14.0-usb-0:2:"), ""},
        PipelineCase{"audio_hw", SET(Audio, "hw:1,0"), ""},
        PipelineCase{"audio_plughw", SET(Audio, "plughw:CARD=Jabra,DEV=0"), ""},
        PipelineCase{"audio_default", SET(Audio, "default"), ""},
        PipelineCase{"audio_codec_free", SET(AudioCodec, "a b \"c\""), ""}),
    [](const auto& info) { return info.param.name; });

// For host: empty text, blanks, tabs, control bytes, DEL, quotes, backslash, '/', '?', '#', '@', a
// port suffix, colons outside brackets, an unclosed bracket and a name in brackets. For streamid:
// quotes, backslash, tab and DEL. For device: blanks, quotes, ';' and non-ASCII bytes. For audio:
// a following element, an upper-case keyword with text and a trailing quote.
INSTANTIATE_TEST_SUITE_P(
    Refused, PipelineValues,
    ::testing::Values(
        PipelineCase{"host_empty", SET(Host, ""), "host"},
        PipelineCase{"host_blank", SET(Host, "regie local"), "host"},
        PipelineCase{"host_element", SET(Host, "x ! fakesink"), "host"},
        PipelineCase{"host_quote", SET(Host, "x\" y=\"z"), "host"},
        PipelineCase{"host_tab", SET(Host, "regie\tlocal"), "host"},
        PipelineCase{"host_control", SET(Host, "regie\x01"), "host"},
        PipelineCase{"host_del", SET(Host, "regie\x7f"), "host"},
        PipelineCase{"host_backslash", SET(Host, "regie\\local"), "host"},
        PipelineCase{"host_slash", SET(Host, "regie/x"), "host"},
        PipelineCase{"host_query", SET(Host, "regie?mode=listener"), "host"},
        PipelineCase{"host_fragment", SET(Host, "regie#x"), "host"},
        PipelineCase{"host_userinfo", SET(Host, "user@regie"), "host"},
        PipelineCase{"host_ipv6_bare", SET(Host, "::1"), "host"},
        PipelineCase{"host_ipv6_unclosed", SET(Host, "[::1"), "host"},
        PipelineCase{"host_brackets_name", SET(Host, "[regie]"), "host"},
        PipelineCase{"host_port", SET(Host, "regie:9000"), "host"},
        PipelineCase{"streamid_quote", SET(StreamID, "publish:A\" latency=1 x=\""), "streamid"},
        PipelineCase{"streamid_backslash", SET(StreamID, "publish:A\\"), "streamid"},
        PipelineCase{"streamid_tab", SET(StreamID, "publish:\tA"), "streamid"},
        PipelineCase{"streamid_del", SET(StreamID, "publish:A\x7f"), "streamid"},
        PipelineCase{"device_blank", SET(Device, "/dev/video0 ! fakesink"), "device"},
        PipelineCase{"device_quote", SET(Device, "/dev/\"v\""), "device"},
        PipelineCase{"device_semicolon", SET(Device, "/dev/v;x"), "device"},
        PipelineCase{"device_utf8", SET(Device, "/dev/caméra"), "device"},
        PipelineCase{"audio_element", SET(Audio, "hw:1,0 ! fakesink"), "audio"},
        PipelineCase{"audio_keyword_case", SET(Audio, "NONE x"), "audio"},
        PipelineCase{"audio_quote", SET(Audio, "default\""), "audio"}),
    [](const auto& info) { return info.param.name; });

#undef SET

// Takes the last path component and drops only its last extension: "cam.4.env" gives "cam.4", a
// name that is only ".env" gives empty text, a name with no dot is kept whole and a dot in a
// directory name such as "conf.d" is ignored.
TEST(ChanFromConfigPath, TakesTheFileNameWithoutItsExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cam3.env", "cam3"},
      {"/etc/zelv-transmit/cam12.env", "cam12"},
      {"cam.4.env", "cam.4"},
      {".env", ""},
      {"noext", "noext"},
      {"/etc/conf.d/noext", "noext"},
      {"./studio.env", "studio"},
  };
  for (const auto& [path, chan] : cases) EXPECT_EQ(chanFromConfigPath(path), chan) << path;
}

}  // namespace
}  // namespace orvane::transmit
