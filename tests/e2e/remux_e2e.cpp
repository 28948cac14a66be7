// The real `orvane-rec remux` on segments made by GStreamer's own tools, hand-made and written
// the way the recorder writes them; the MP4 is judged by ffprobe and by its top-level boxes.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;

namespace {

const std::string kUsage = "usage: orvane-rec remux <src.ts> <dst.mp4>\n";

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
  Clock::duration took{};
};

// Runs `orvane-rec <args...>` in `cwd` (when not empty) to its end, killed at `limit`.
Outcome runRec(const std::vector<std::string>& args, const std::string& cwd = {},
               Clock::duration limit = 120s) {
  std::vector<std::string> argv = {programPath("orvane-rec")};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p;
  const auto start = Clock::now();
  if (!p.start(argv, {}, cwd)) {
    ADD_FAILURE() << p.startError();
    return {};
  }
  Outcome o;
  o.status = p.waitExit(deadlineIn(limit));
  o.took = Clock::now() - start;
  if (!o.status) p.kill();
  o.out = p.stdoutText();
  o.err = p.stderrText();
  return o;
}

Outcome remux(const std::string& src, const std::string& dst, const std::string& cwd = {}) {
  return runRec({"remux", src, dst}, cwd);
}

// gst-launch-1.0 with the words of a pipeline text; true when it ended with status 0.
bool gstLaunch(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "-e"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult r = run(argv, {}, 120s);
  EXPECT_EQ(r.status, 0) << "gst-launch-1.0 failed: " << r.err;
  return r.status == 0;
}

// Three seconds of 320x240 H.264 (and Opus), multiplexed straight into one MPEG-TS file.
void makeHandMade(const std::string& path, bool sound) {
  std::vector<std::string> w = {"videotestsrc", "num-buffers=90", "!",
                                "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc", "!",
                                "h264parse", "!", "mpegtsmux", "name=mx", "!", "filesink",
                                "location=" + path};
  if (sound) {
    for (const char* s : {"audiotestsrc", "num-buffers=150", "!", "audio/x-raw,rate=48000,channels=2", "!",
                          "opusenc", "!", "opusparse", "!", "mx."}) {
      w.emplace_back(s);
    }
  }
  ASSERT_TRUE(gstLaunch(w));
  ASSERT_TRUE(fileSize(path).value_or(0) > 0) << path;
}

// Segments of 2 s cut by splitmuxsink over mpegtsmux, as the recording unit writes them; the
// first one's path.
std::string makeRecorderSegment(const std::string& dir, bool sound) {
  std::vector<std::string> w = {"videotestsrc", "num-buffers=150", "!",
                                "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc",
                                "key-int-max=30", "!", "h264parse", "config-interval=-1", "!", "mux.video"};
  if (sound) {
    for (const char* s : {"audiotestsrc", "num-buffers=250", "!", "audio/x-raw,rate=48000,channels=2", "!",
                          "opusenc", "!", "opusparse", "!", "mux.audio_0"}) {
      w.emplace_back(s);
    }
  }
  for (std::string s : {std::string("splitmuxsink"), std::string("name=mux"), std::string("muxer-factory=mpegtsmux"),
                        "location=" + dir + "/x_%03d.ts", std::string("max-size-time=2000000000")}) {
    w.push_back(s);
  }
  // splitmuxsink over mpegtsmux here now and then never ends after its last fragment (about one
  // run in six). The first fragment is complete once the second one exists, so a run that does
  // not end is stopped and its fragments are used.
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "-e"};
  argv.insert(argv.end(), w.begin(), w.end());
  Process launch;
  EXPECT_TRUE(launch.start(argv)) << launch.startError();
  if (auto status = launch.waitExit(deadlineIn(30s))) {
    EXPECT_EQ(*status, 0) << launch.stderrText();
  } else {
    launch.kill();
  }
  const std::string first = dir + "/x_000.ts";
  EXPECT_TRUE(fileSize(first).value_or(0) > 0) << first;
  EXPECT_TRUE(fileSize(dir + "/x_001.ts").value_or(0) > 0) << "the recorder's cut made one segment only";
  return first;
}

// The types of the file's top-level boxes, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> types;
  auto data = readFile(path);
  if (!data) return types;
  const std::string& d = *data;
  auto be = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
  };
  std::size_t pos = 0;
  while (pos + 8 <= d.size()) {
    std::uint64_t size = be(pos, 4);
    types.push_back(d.substr(pos + 4, 4));
    if (size == 1) {
      if (pos + 16 > d.size()) break;
      size = be(pos + 8, 8);
    } else if (size == 0) {
      size = d.size() - pos;
    }
    if (size < 8) {
      types.push_back("<bad size>");
      break;
    }
    pos += size;
  }
  return types;
}

// The codec of each stream, in stream order. An MPEG-TS file lists its streams once more under
// its program, so they are told apart by their index.
std::vector<std::string> streamCodecs(const std::string& file) {
  std::map<int, std::string> byIndex;
  for (const std::string& line : probeFile(file, "stream=index,codec_name")) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    try {
      byIndex[std::stoi(line.substr(0, comma))] = line.substr(comma + 1);
    } catch (...) {
      ADD_FAILURE() << "ffprobe line: " << line;
    }
  }
  std::vector<std::string> codecs;
  for (const auto& [index, codec] : byIndex) codecs.push_back(codec);
  return codecs;
}

std::optional<double> formatDuration(const std::string& file) {
  auto lines = probeFile(file, "format=duration");
  if (lines.size() != 1) return std::nullopt;
  try {
    return std::stod(lines[0]);
  } catch (...) {
    return std::nullopt;
  }
}

// A good run: status 0, silent, and an MP4 with the source's streams and length and its index
// before the media data.
void expectFaithfulMp4(const Outcome& o, const std::string& src, const std::string& dst,
                       const std::vector<std::string>& codecs) {
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(streamCodecs(src), codecs) << "the source is not what the test meant";
  EXPECT_EQ(streamCodecs(dst), codecs);
  auto srcLen = formatDuration(src);
  auto dstLen = formatDuration(dst);
  ASSERT_TRUE(srcLen && dstLen);
  EXPECT_NEAR(*dstLen, *srcLen, 0.15);
  auto boxes = topLevelBoxes(dst);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end()) << ::testing::PrintToString(boxes);
  ASSERT_NE(mdat, boxes.end()) << ::testing::PrintToString(boxes);
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << ::testing::PrintToString(boxes);
}

std::vector<std::string> codecsFor(bool sound) {
  return sound ? std::vector<std::string>{"h264", "opus"} : std::vector<std::string>{"h264"};
}

TEST(Remux, HandMadeSegments) {
  for (bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with Opus" : "video only");
    const std::string src = tempDir() + (sound ? "/av.ts" : "/v.ts");
    const std::string dst = src + ".mp4";
    makeHandMade(src, sound);
    expectFaithfulMp4(remux(src, dst), src, dst, codecsFor(sound));
  }
}

TEST(Remux, SegmentsTheRecorderWrites) {
  for (bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with Opus" : "video only");
    const std::string dir = tempDir() + (sound ? "/av" : "/v");
    std::filesystem::create_directories(dir);
    const std::string src = makeRecorderSegment(dir, sound);
    const std::string dst = dir + "/x_000.mp4";
    expectFaithfulMp4(remux(src, dst), src, dst, codecsFor(sound));
  }
}

// The bytes "Opus" in a null packet (PID 0x1FFF) at the start of a video-only segment.
TEST(Remux, OpusBytesByChanceFinishWithTheVideo) {
  const std::string plain = tempDir() + "/v.ts";
  makeHandMade(plain, false);
  auto video = readFile(plain);
  ASSERT_TRUE(video);
  std::string nullPacket = std::string("\x47\x1f\xff\x10", 4) + "Opus";
  nullPacket.resize(188, '\xff');
  const std::string src = tempDir() + "/chance.ts";
  ASSERT_TRUE(writeFile(src, nullPacket + *video));
  const std::string dst = tempDir() + "/chance.mp4";
  Outcome o = remux(src, dst);
  ASSERT_TRUE(o.status) << "the run waited for a sound stream that does not exist";
  expectFaithfulMp4(o, src, dst, {"h264"});
}

TEST(Remux, UnopenableFilesFailAtOnce) {
  const std::string good = tempDir() + "/v.ts";
  makeHandMade(good, false);
  std::filesystem::create_directories(tempDir() + "/adir");
  struct Case {
    const char* what;
    std::string src;
    std::string dst;
  };
  const Case cases[] = {
      {"missing source", tempDir() + "/missing.ts", tempDir() + "/a.mp4"},
      {"destination in a missing directory", good, tempDir() + "/nodir/b.mp4"},
      {"destination is a directory", good, tempDir() + "/adir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = remux(c.src, c.dst);
    EXPECT_EQ(o.status, 1);
    EXPECT_LT(o.took, 30s) << "ended by the time limit, not by the error";
    EXPECT_TRUE(std::regex_match(o.err, std::regex("remux: [^\n]+\n"))) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(Remux, EmptyOutputIsAFailure) {
  const std::string src = tempDir() + "/v.ts";
  makeHandMade(src, false);
  Outcome o = remux(src, "/dev/null");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "remux: sortie vide\n");
  EXPECT_EQ(o.out, "");
}

TEST(Remux, WrongArgumentCountsGiveTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"remux"},
      {"remux", "a.ts"},
      {"remux", "a.ts", "b.mp4", "c"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = runRec(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, kUsage);
    EXPECT_EQ(o.out, "");
  }
}

// Every byte of a path reaches the file system as it is: nothing in it can change the pipeline.
TEST(Remux, PathsAreTakenExactly) {
  const std::string plain = tempDir() + "/plain.ts";
  makeHandMade(plain, true);
  auto bytes = readFile(plain);
  ASSERT_TRUE(bytes);
  struct Case {
    std::string src;
    std::string dst;
    bool relative;  // run in tempDir()
  };
  const Case cases[] = {
      {"with blank.ts", "out put.mp4", false},
      {"bang!.ts", "bang ! fakesink.mp4", false},
      {"quote\".ts", "q\" ! fakesink name=\"x.mp4", false},
      {"back\\slash.ts", "end\\", false},
      {"pct%s%d.ts", "pct%n%03d.mp4", false},
      {"\"wrapped.ts\"", "\"wrapped.mp4\"", true},
      {"NULL", "NULL.mp4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    const std::string dir = tempDir() + "/case";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(writeFile(dir + "/" + c.src, *bytes));
    Outcome o = c.relative ? remux(c.src, c.dst, dir) : remux(dir + "/" + c.src, dir + "/" + c.dst);
    expectFaithfulMp4(o, dir + "/" + c.src, dir + "/" + c.dst, {"h264", "opus"});
    // Nothing else was written beside the two files.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {c.src, c.dst};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
  }
}

}  // namespace
