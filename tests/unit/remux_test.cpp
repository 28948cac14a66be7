// The remux sub-command's pure core: the sound check on the segment's first read, the pipeline
// text, and the exit status with its standard-error line.
#include "rec/remux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

#include "testdir.h"

using orvane::rec::remuxDesc;
using orvane::rec::RemuxEnd;
using orvane::rec::remuxVerdict;
using orvane::rec::tsHasOpus;
using orvane::testing::TestDir;

namespace {

// The size of the first read that tsHasOpus examines; the cases place the mark around this edge.
constexpr std::size_t kProbe = 256 * 1024;

// `total` filler bytes with "Opus" written at `at` (none when at is npos).
std::string bytesWithMark(std::size_t total, std::size_t at) {
  // The filler bytes never spell "Opus", so only the replaced run can match.
  std::string s(total, '\x47');
  if (at != std::string::npos) s.replace(at, 4, "Opus");
  return s;
}

// The mark counts only when all four bytes lie within the first kProbe bytes. At kProbe - 4 it
// ends exactly at the boundary and is found; at kProbe - 2 it straddles the boundary and is
// missed. An empty file and a file with no mark both give false.
TEST(TsHasOpus, LooksOnlyAtTheFirstRead) {
  struct Case {
    const char* what;
    std::size_t total;
    std::size_t at;
    bool want;
  };
  const Case cases[] = {
      {"at the start", 4096, 0, true},
      {"last four bytes of the first 256 KiB", kProbe + 4096, kProbe - 4, true},
      {"across the 256 KiB boundary", kProbe + 4096, kProbe - 2, false},
      {"just after the first 256 KiB", kProbe + 4096, kProbe, false},
      {"far on", 4 * kProbe, 3 * kProbe, false},
      {"short file ending with it", 100, 96, true},
      {"no mark at all", kProbe, std::string::npos, false},
      {"empty file", 0, std::string::npos, false},
  };
  TestDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("seg.ts", bytesWithMark(c.total, c.at));
    EXPECT_EQ(tsHasOpus(path), c.want) << c.what;
  }
}

// Matching is exact and case-sensitive: a three-byte prefix, other casings and a spaced form do
// not count.
TEST(TsHasOpus, PartialMarkIsNotEnough) {
  TestDir dir;
  EXPECT_FALSE(tsHasOpus(dir.write("a.ts", "Opu")));
  EXPECT_FALSE(tsHasOpus(dir.write("b.ts", "opus OPUS Op us")));
}

// A missing file or a directory gives false, the same answer as a segment without sound.
TEST(TsHasOpus, UnreadableSourcesAreWithoutSound) {
  TestDir dir;
  EXPECT_FALSE(tsHasOpus(dir / "missing.ts"));
  EXPECT_FALSE(tsHasOpus(dir.path()));  // a directory
}

// A FIFO with no writer can block a plain open. Running the check on its own thread with a
// 20-second wait turns such a hang into a failure rather than a stuck test.
TEST(TsHasOpus, FifoWithoutWriterDoesNotHang) {
  TestDir dir;
  const std::string fifo = dir / "seg.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return tsHasOpus(fifo); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "tsHasOpus blocked on a FIFO";
  EXPECT_FALSE(answer.get());
}

// Without sound only the video branch feeds qtmux's video_0 pad. With sound, a second demuxer
// branch goes through opusparse to audio_0. Both paths sit inside double quotes.
TEST(RemuxDesc, OrdinaryPathsStandUnchanged) {
  EXPECT_EQ(remuxDesc("/rec/cam1/cam1_20260101-120000_000.ts", "/tmp/out.mp4", false),
            "filesrc location=\"/rec/cam1/cam1_20260101-120000_000.ts\" ! tsdemux name=d d. ! queue ! "
            "h264parse ! m.video_0 qtmux name=m faststart=true ! filesink location=\"/tmp/out.mp4\"");
  EXPECT_EQ(remuxDesc("seg.ts", "out.mp4", true),
            "filesrc location=\"seg.ts\" ! tsdemux name=d d. ! queue ! h264parse ! m.video_0 "
            "d. ! queue ! opusparse ! m.audio_0 qtmux name=m faststart=true ! filesink location=\"out.mp4\"");
}

// Inside the quoted value each quote becomes \" and each backslash becomes \\. For example, c\" d
// becomes c\\\" d, so the parser reads the original path back.
TEST(RemuxDesc, QuotesAndBackslashesCannotLeaveTheValue) {
  // A bare quote would end the value and let the rest of the path become pipeline text.
  EXPECT_EQ(remuxDesc("a\" ! fakesink \"b", "c\\\" d", false),
            "filesrc location=\"a\\\" ! fakesink \\\"b\" ! tsdemux name=d d. ! queue ! h264parse ! m.video_0 "
            "qtmux name=m faststart=true ! filesink location=\"c\\\\\\\" d\"");
  // Blanks, "!" and "%" need nothing inside the quotes, and "%" is never a format directive.
  EXPECT_EQ(remuxDesc("x y!%s%d.ts", "%n.mp4", false),
            "filesrc location=\"x y!%s%d.ts\" ! tsdemux name=d d. ! queue ! h264parse ! m.video_0 "
            "qtmux name=m faststart=true ! filesink location=\"%n.mp4\"");
}

// Status is 0 only for end-of-stream with an output size of at least 1; a size of 0 or -1 gives
// "remux: sortie vide". An error passes its message after "remux: " whatever the size, and a
// timeout fails with no line.
TEST(RemuxVerdict, StatusAndStandardError) {
  struct Case {
    RemuxEnd end;
    const char* error;
    long long size;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {RemuxEnd::Eos, "", 12345, 0, ""},
      {RemuxEnd::Eos, "", 1, 0, ""},
      {RemuxEnd::Eos, "", 0, 1, "remux: sortie vide\n"},
      {RemuxEnd::Eos, "", -1, 1, "remux: sortie vide\n"},
      {RemuxEnd::Error, "Could not open file \"/x/y.mp4\" for writing.", -1, 1,
       "remux: Could not open file \"/x/y.mp4\" for writing.\n"},
      {RemuxEnd::Error, "Resource not found.", 500, 1, "remux: Resource not found.\n"},
      {RemuxEnd::Timeout, "", 500, 1, ""},
      {RemuxEnd::Timeout, "", -1, 1, ""},
  };
  for (const Case& c : cases) {
    const auto v = remuxVerdict(c.end, c.error, c.size);
    // The end kind prints as its integer, with the size, so that a failing row can be identified.
    EXPECT_EQ(v.status, c.status) << static_cast<int>(c.end) << " size " << c.size;
    EXPECT_EQ(v.errText, c.err) << static_cast<int>(c.end) << " size " << c.size;
  }
}

}  // namespace
