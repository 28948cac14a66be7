/*
 * Tests log line formatting, control-character escaping and the logf writer. formatLine is checked
 * against exact strings: a colour code, a "[HH:MM:SS] " stamp, the message taken literally, a
 * reset code and a line feed. The writer tests point standard output at a pipe with StdoutCapture.
 * Each captured line is then parsed with greenMessage, to check that lines from many threads
 * arrive whole and each thread's lines stay in order.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a tm with only the clock fields set and every other field zero.
std::tm at(int h, int m, int s) {
  std::tm t{};
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(LogLineTest, Layout) {
  struct Case {
    std::string_view color;
    std::string_view message;
    std::tm time;
    std::string want;
  };
  // Plain adds no leading colour code, but the reset is still appended. An empty message still
  // gets the stamp and its trailing space.
  const Case cases[] = {
      {orvane::log::Plain, "hello", at(9, 5, 3), "[09:05:03] hello\x1b[0m\n"},
      {orvane::log::Red, "panne", at(23, 59, 59), "\x1b[31m[23:59:59] panne\x1b[0m\n"},
      {orvane::log::Bold, "", at(0, 0, 0), "\x1b[1m[00:00:00] \x1b[0m\n"},
      {orvane::log::BrightCyan, "17h", at(17, 0, 9), "\x1b[96m[17:00:09] 17h\x1b[0m\n"},
      // The message is text, not a format.
      {orvane::log::Yellow, "100% %s", at(12, 30, 0), "\x1b[33m[12:30:00] 100% %s\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane::log::formatLine(c.color, c.message, c.time), c.want) << c.message;
  }
}

TEST(LogLineTest, EscapeControl) {
  // Bytes below 0x20, DEL and the two bytes of the "c1" case are written as \xNN text, one escape
  // per byte, so the line layout cannot be broken. Other UTF-8, the no-break space included, is
  // kept.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"", ""},
      {"a\nb", "a\\x0ab"},
      {"fake\r[00:00:00] line", "fake\\x0d[00:00:00] line"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caméra → micro", "caméra → micro"},
      {"c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(orvane::log::escapeControl(in), want) << want;
}

// Points standard output at a pipe for the life of the object and collects what is written.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Flushes the stdio buffer first, so output written before the capture does not end up in the
    // pipe.
    fflush(stdout);
    // O_CLOEXEC keeps the pipe ends from passing to child processes.
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    saved_ = dup(STDOUT_FILENO);
    // After dup2, descriptor 1 is a write end of the pipe. Closing the original leaves descriptor
    // 1 as the only write end, which finish relies on.
    dup2(fds_[1], STDOUT_FILENO);
    close(fds_[1]);
    // The reader drains the pipe while the test writes, so writers never block on a full pipe. It
    // stops when read returns 0 at end of file or fails.
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    });
  }
  // Restores standard output and returns everything written meanwhile.
  std::string finish() {
    dup2(saved_, STDOUT_FILENO);  // closes the last write end, so the reader sees the end
    close(saved_);
    // The join must come after the dup2, or the reader would never see end of file and the join
    // would wait forever.
    reader_.join();
    close(fds_[0]);
    return text_;
  }

 private:
  // fds_[0] is the read end, kept open until finish. fds_[1] is closed right after the dup2.
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

// The message of a green log line (without its line feed), or nothing when the line does not
// have the layout colour, "[HH:MM:SS] ", message, reset.
std::optional<std::string> greenMessage(const std::string& line) {
  // head is six characters, so the clock digits sit at offsets 6 to 13 with colons at 8 and 11, "]
  // " sits at 14 and the message starts at 16.
  const std::string head = "\x1b[32m[";
  const std::string tail = "\x1b[0m";
  const size_t stamp = head.size();
  // The minimum length is the head, eight clock characters, "] " and the reset, so an empty
  // message still passes.
  if (line.size() < stamp + 10 + tail.size() || line.compare(0, stamp, head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
      line.compare(stamp + 8, 2, "] ") != 0 || line[stamp + 2] != ':' || line[stamp + 5] != ':') {
    return std::nullopt;
  }
  const int limits[] = {23, 59, 59};
  // p points at the hour, minute or second digits, at offsets 0, 3 and 6 after the bracket. Both
  // must be digits, and the value must be at most 23 or 59.
  for (int part = 0; part < 3; ++part) {
    const char* p = line.data() + stamp + 3 * part;
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return std::nullopt;
    if ((p[0] - '0') * 10 + (p[1] - '0') > limits[part]) return std::nullopt;
  }
  return line.substr(stamp + 10, line.size() - stamp - 10 - tail.size());
}

// Returns the integer right after the first occurrence of word. It returns -1 when word is absent
// or no digits follow, because from_chars leaves v untouched when it fails.
int numberAfter(const std::string& text, const std::string& word) {
  const size_t at = text.find(word);
  if (at == std::string::npos) return -1;
  int v = -1;
  const char* first = text.data() + at + word.size();
  std::from_chars(first, text.data() + text.size(), v);
  return v;
}

TEST(LogWriteTest, WritesOneStampedLine) {
  StdoutCapture cap;
  // The first call formats its arguments. In the second, with no arguments, the expected message
  // keeps the text as written, percent sign included.
  orvane::logf(orvane::log::Green, "canal %s : %d fps", "cam1", 30);
  orvane::logf(orvane::log::Green, "50% sans format");
  const std::string out = cap.finish();

  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> messages;
  while (std::getline(lines, line)) {
    const auto message = greenMessage(line);
    ASSERT_TRUE(message.has_value()) << line;
    messages.push_back(*message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"canal cam1 : 30 fps", "50% sans format"}));
  // Also requires the output to end with a line feed, which getline would otherwise hide.
  EXPECT_EQ(out.back(), '\n');
}

// Eight threads write 300 long lines each at the same time. Every captured line must still parse,
// and each thread's line numbers must appear in order from 0.
TEST(LogWriteTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  StdoutCapture cap;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        orvane::logf(orvane::log::Green, "thread %d line %d %s", t, i,
                     "padding padding padding padding padding padding padding");
      }
    });
  }
  for (auto& w : writers) w.join();
  const std::string out = cap.finish();

  std::istringstream lines(out);
  std::string line;
  // next[t] holds the line number expected next from thread t.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    const auto message = greenMessage(line);
    ASSERT_TRUE(message.has_value()) << "broken line: " << line;
    const int t = numberAfter(*message, "thread ");
    const int i = numberAfter(*message, " line ");
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
    ++count;
  }
  // The total shows that no line was lost or merged into another.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
