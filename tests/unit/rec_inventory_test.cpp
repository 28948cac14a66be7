// The segment inventory: line form, time text, appends (whole lines only, failure episodes
// logged once) and the totals read back.
#include "rec/inventory.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testdir.h"

using namespace orvane::rec;
using orvane::testing::slurp;

namespace {

std::tm tmAt(int y, int mo, int d, int h, int mi, int s, long off) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_gmtoff = off;
  return t;
}

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

// Runs `f` with standard output captured.
template <typename F>
std::string captureStdout(F f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(RecInventory, LineHasFiveKeysInOrder) {
  EXPECT_EQ(inventoryLine({"cam1_20250102-030405_000.ts", "2025-01-02T03:04:05+01:00", "2025-01-02T03:06:05+01:00",
                           123456, "project"}),
            "{\"file\":\"cam1_20250102-030405_000.ts\",\"start\":\"2025-01-02T03:04:05+01:00\","
            "\"end\":\"2025-01-02T03:06:05+01:00\",\"bytes\":123456,\"category\":\"project\"}\n");
  EXPECT_EQ(inventoryLine({}), "{\"file\":\"\",\"start\":\"\",\"end\":\"\",\"bytes\":0,\"category\":\"\"}\n");
}

TEST(RecInventory, TimeTextWithLocalOffset) {
  EXPECT_EQ(timeText(tmAt(2025, 1, 2, 3, 4, 5, 0)), "2025-01-02T03:04:05Z");
  EXPECT_EQ(timeText(tmAt(2025, 7, 14, 23, 59, 58, 7200)), "2025-07-14T23:59:58+02:00");
  EXPECT_EQ(timeText(tmAt(2025, 12, 31, 0, 0, 0, -(3 * 3600 + 30 * 60))), "2025-12-31T00:00:00-03:30");
  EXPECT_EQ(timeText(tmAt(2025, 3, 1, 1, 2, 3, 5 * 3600 + 45 * 60)), "2025-03-01T01:02:03+05:45");
}

TEST(RecInventory, FirstAppendCreatesTheFileWithMode0644) {
  orvane::testing::TestDir tmp;
  ASSERT_EQ(::mkdir((tmp / "cam1").c_str(), 0755), 0);
  InventoryWriter writer;
  const mode_t old = ::umask(0);
  writer.post(tmp.path(), "cam1", {"a.ts", "s", "e", 5, "project"});
  EXPECT_TRUE(writer.flush(soon()));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "cam1/inventory.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  writer.post(tmp.path() + "/", "cam1", {"b.ts", "s", "e", 6, "coupure"});
  EXPECT_TRUE(writer.flush(soon()));
  EXPECT_EQ(slurp(tmp / "cam1/inventory.jsonl"),
            inventoryLine({"a.ts", "s", "e", 5, "project"}) + inventoryLine({"b.ts", "s", "e", 6, "coupure"}));
}

namespace {

// Another process holding a read lease on `path`, as a file server holds one for a client that
// reads the recordings: an open for writing that does not wait fails with EAGAIN until the
// holder lets go. The lease-break signal is ignored, so the lease stays until release().
class LeaseHolder {
 public:
  bool take(const std::string& path) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      ::signal(SIGIO, SIG_IGN);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? '1' : '0';
      [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
      char c;
      n = ::read(go[0], &c, 1);
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char ok = '0';
    const bool got = ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
    return got;
  }
  void release() {
    if (go_ < 0) return;
    ::close(go_);
    go_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }
  ~LeaseHolder() { release(); }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

}  // namespace

// A refusal that passes (a file server's lease on the inventory, a channel directory that an
// operator makes again) loses no line: the lines are kept in order, written before any newer
// line once the refusal passes; the episode is said once, its end once all are written, and
// another channel is not held up meanwhile.
TEST(RecInventory, KeptLinesAreWrittenInOrderOnceTheRefusalPasses) {
  struct Case {
    const char* chan;
    const char* error;
    std::function<void(const std::string& chanDir, LeaseHolder&)> refuse;
    std::function<void(const std::string& chanDir, LeaseHolder&)> pass;
  };
  const std::string a = inventoryLine({"a.ts", "s", "e", 1, "project"});
  const Case cases[] = {
      {"lease", "resource temporarily unavailable",
       [&](const std::string& d, LeaseHolder& lease) {
         ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
         std::ofstream(d + "/inventory.jsonl") << a;
         ASSERT_TRUE(lease.take(d + "/inventory.jsonl")) << "no lease could be taken";
       },
       [](const std::string&, LeaseHolder& lease) { lease.release(); }},
      {"nodir", "no such file or directory", [](const std::string&, LeaseHolder&) {},
       [&](const std::string& d, LeaseHolder&) {
         ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
         std::ofstream(d + "/inventory.jsonl") << a;
       }},
  };
  for (const auto& c : cases) {
    orvane::testing::TestDir tmp;
    ASSERT_EQ(::mkdir((tmp / "other").c_str(), 0755), 0);
    const std::string chanDir = tmp / c.chan;
    const std::string path = chanDir + "/inventory.jsonl";
    LeaseHolder lease;
    c.refuse(chanDir, lease);
    InventoryWriter writer(InventoryWriter::kKeptMax, std::chrono::milliseconds(50));
    std::string out = captureStdout([&] {
      writer.post(tmp.path(), c.chan, {"b.ts", "s", "e", 2, "project"});
      writer.post(tmp.path(), c.chan, {"c.ts", "s", "e", 3, "project"});
      EXPECT_FALSE(writer.flush(soon()));
      writer.post(tmp.path(), "other", {"x.ts", "s", "e", 9, "project"});
      writer.post(tmp.path(), c.chan, {"d.ts", "s", "e", 4, "project"});
      // Tried again every 50 ms: still one red line.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(writer.flush(soon()));
    });
    EXPECT_EQ(writer.kept(c.chan), 3u) << c.chan;
    EXPECT_EQ(writer.kept("other"), 0u) << c.chan << ": held up by another channel";
    EXPECT_NE(out.find(std::string("🔴 ") + c.chan + " : inventaire INÉCRIVABLE (open " + path + ": " + c.error +
                       ") — les segments enregistrés deviennent INVISIBLES au rapatriement"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    out = captureStdout([&] {
      c.pass(chanDir, lease);
      EXPECT_TRUE(writer.flush(soon())) << c.chan;
    });
    EXPECT_NE(out.find("\x1b[92m"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(c.chan) + " : inventaire à nouveau écrivable"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(slurp(path), a + inventoryLine({"b.ts", "s", "e", 2, "project"}) +
                               inventoryLine({"c.ts", "s", "e", 3, "project"}) +
                               inventoryLine({"d.ts", "s", "e", 4, "project"}))
        << c.chan;
    EXPECT_EQ(slurp(tmp / "other/inventory.jsonl"), inventoryLine({"x.ts", "s", "e", 9, "project"})) << c.chan;
  }
}

TEST(RecInventory, WriteFailingPartWayLeavesNoTornLine) {
  orvane::testing::TestDir tmp;
  const std::string path = tmp / "inventory.jsonl";
  const std::string first = inventoryLine({"a.ts", "s", "e", 1, "project"});
  ASSERT_EQ(appendLine(path, first), std::nullopt);

  // A file-size limit a few bytes past the first line: the next write stops part-way, then fails.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ign, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit lim = saved;
  lim.rlim_cur = first.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  auto err = appendLine(path, inventoryLine({"b.ts", "s", "e", 2, "project"}));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("write " + path + ": ", 0), 0u) << *err;
  EXPECT_EQ(slurp(path), first);
  EXPECT_EQ(totalsOfText(slurp(path)).segments, 1);
}

TEST(RecInventory, TotalsStopAtTheFirstValueThatIsNotASegment) {
  const std::string a = R"({"file":"a.ts","start":"s","end":"e","bytes":100,"category":"project"})";
  const std::string b = R"({"file":"b.ts","bytes":20})";
  struct Case {
    std::string text;
    int64_t segments, bytes;
  };
  const Case cases[] = {
      {"", 0, 0},
      {" \n\t", 0, 0},
      {a + "\n" + b + "\n", 2, 120},
      {a + " " + b, 2, 120},                                  // values need not sit on lines of their own
      {a + "\n" + b + "\n{\"file\":\"c.ts\",\"by", 2, 120},   // last line cut short
      {a + "\nnot json\n" + b + "\n", 1, 100},                 // damaged line in the middle
      {a + "\n{\"file\":\"x\"}\n", 2, 100},                    // missing bytes: a segment of 0 bytes
      {a + "\n{\"BYTES\":5}\n", 2, 105},                       // keys matched without regard to case
      {a + "\n[1]\n" + b, 1, 100},                             // not an object
      {a + "\nnull\n" + b, 1, 100},
      {a + "\n{\"bytes\":\"5\"}\n" + b, 1, 100},               // bytes as text
      {a + "\n{\"bytes\":1.5}\n" + b, 1, 100},                 // bytes with a fraction
      {a + "\n{\"bytes\":18446744073709551615}\n" + b, 1, 100},  // beyond 64 bits
      {a + "\n{\"file\":7}\n" + b, 1, 100},                    // file not a text
      {a + "\n{\"other\":[1,{}]}\n", 2, 100},                  // unknown keys ignored
      {"{\"bytes\":9223372036854775807}{\"bytes\":1}", 2, INT64_MAX},
  };
  for (const auto& c : cases) {
    const Totals t = totalsOfText(c.text);
    EXPECT_EQ(t.segments, c.segments) << c.text;
    EXPECT_EQ(t.bytes, c.bytes) << c.text;
  }
}

TEST(RecInventory, ChannelTotalsReadTheFileOrGiveZero) {
  orvane::testing::TestDir tmp;
  EXPECT_EQ(channelTotals(tmp.path(), "cam1").segments, 0);
  ASSERT_EQ(::mkdir((tmp / "cam1").c_str(), 0755), 0);
  tmp.write("cam1/inventory.jsonl", inventoryLine({"a.ts", "s", "e", 7, "project"}));
  const Totals t = channelTotals(tmp.path(), "cam1");
  EXPECT_EQ(t.segments, 1);
  EXPECT_EQ(t.bytes, 7);
  // Only plain names: ".." would read the inventory of another directory.
  tmp.write("inventory.jsonl", inventoryLine({"x.ts", "s", "e", 7, "project"}));
  EXPECT_EQ(channelTotals(tmp / "cam1", "..").segments, 0);
  EXPECT_EQ(channelTotals(tmp.path(), "").segments, 0);
  // A FIFO under the name is not waited for.
  ASSERT_EQ(::mkdir((tmp / "cam2").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((tmp / "cam2/inventory.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(channelTotals(tmp.path(), "cam2").segments, 0);
}

// Planted under the inventory's name: a link is not followed (its target keeps its content), a
// FIFO neither blocks the append (every channel's lines would wait behind it) nor takes the
// line, a directory is refused. The episode's red line names the refusal; once a regular file
// replaces it, the kept line goes there before the next one and the green line follows.
TEST(RecInventory, AppendRefusesWhatIsNoRegularFileWithoutBlocking) {
  orvane::testing::TestDir tmp;
  const std::string target = tmp.write("target", "keep\n");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* error;
  };
  const Case cases[] = {
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
       "too many levels of symbolic links"},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "no such device or address"},
      {"fifo-read", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, "is a directory"},
  };
  for (const auto& c : cases) {
    const std::string chanDir = tmp / c.name;
    ASSERT_EQ(::mkdir(chanDir.c_str(), 0755), 0);
    const std::string path = chanDir + "/inventory.jsonl";
    c.plant(path);
    // A reader on the FIFO: the open for writing then succeeds at once, and the kind is refused.
    const int reader = std::string(c.name) == "fifo-read" ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    InventoryWriter writer;
    std::string out = captureStdout([&] {
      writer.post(tmp.path(), c.name, {"a.ts", "s", "e", 1, "project"});
      if (writer.flush(soon()) || writer.kept(c.name) != 1) ADD_FAILURE() << c.name << ": the line was taken";
    });
    if (out.empty()) {
      // The writer is stuck in the open: let it go, so that the failure is reported instead of a hang.
      const int unblock = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      writer.flush(soon());
      if (unblock >= 0) ::close(unblock);
      ADD_FAILURE() << c.name << ": the append blocks";
    }
    if (reader >= 0) ::close(reader);
    EXPECT_NE(out.find(std::string(c.name) + " : inventaire INÉCRIVABLE (open " + path + ": " + c.error + ")"),
              std::string::npos)
        << c.name << ": " << out;
    EXPECT_EQ(slurp(target), "keep\n") << c.name;

    std::filesystem::remove(path);
    const std::string back = captureStdout([&] {
      writer.post(tmp.path(), c.name, {"b.ts", "s", "e", 2, "project"});
      EXPECT_TRUE(writer.flush(soon()));
    });
    EXPECT_NE(back.find(std::string(c.name) + " : inventaire à nouveau écrivable"), std::string::npos) << back;
    EXPECT_EQ(slurp(path),
              inventoryLine({"a.ts", "s", "e", 1, "project"}) + inventoryLine({"b.ts", "s", "e", 2, "project"}))
        << c.name;
  }
}

// The lines kept for a channel are bounded: past the bound the newest is dropped, said with its
// file, and the kept ones are still written in order.
TEST(RecInventory, KeptLinesAreBoundedAndADroppedOneIsNamed) {
  orvane::testing::TestDir tmp;
  InventoryWriter writer(3, std::chrono::milliseconds(50));
  const std::string out = captureStdout([&] {
    for (int i = 0; i < 5; ++i) writer.post(tmp.path(), "cam1", {"s" + std::to_string(i) + ".ts", "s", "e", i, "project"});
    writer.flush(soon());
  });
  EXPECT_EQ(writer.kept("cam1"), 3u);
  for (const char* file : {"s3.ts", "s4.ts"}) {
    EXPECT_NE(out.find(std::string("🔴 cam1 : 3 lignes d'inventaire déjà en attente — la ligne de ") + file +
                       " est PERDUE"),
              std::string::npos)
        << out;
  }
  ASSERT_EQ(::mkdir((tmp / "cam1").c_str(), 0755), 0);
  captureStdout([&] { EXPECT_TRUE(writer.flush(soon())); });
  EXPECT_EQ(slurp(tmp / "cam1/inventory.jsonl"), inventoryLine({"s0.ts", "s", "e", 0, "project"}) +
                                                     inventoryLine({"s1.ts", "s", "e", 1, "project"}) +
                                                     inventoryLine({"s2.ts", "s", "e", 2, "project"}));
}

namespace {
timespec mtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void setMtime(const std::string& path, const timespec& t) {
  const timespec both[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0) << path;
}

// Writes `text` at the start of the file, in place: same inode, the rest of it (or, with
// O_TRUNC, nothing of it) kept.
void writeInPlace(const std::string& path, const std::string& text, int flags = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// How many bytes this process has read so far.
int64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}
}  // namespace

// The totals read once a second match a whole reading of the file after every change a file
// can go through, in-place rewrites included.
TEST(RecInventory, RunningTotalsMatchAWholeReading) {
  orvane::testing::TestDir tmp;
  const std::string path = tmp / "inventory.jsonl";
  const std::string a = inventoryLine({"a.ts", "s", "e", 100, "project"});
  const std::string b = inventoryLine({"b.ts", "s", "e", 20, "coupure"});
  const std::string c = inventoryLine({"c.ts", "s", "e", 3, "project"});
  // Five lines of 35 bytes in all, none of them as long as a or b: where a + b ended now lies
  // inside a line.
  std::string five;
  for (int64_t n : {1, 2, 4, 8, 20}) five += inventoryLine({"refill.ts", "", "", n, ""});
  const std::string huge = "{\"file\":\"" + std::string(size_t{20} << 20, 'x') + "\",\"bytes\":5}\n";
  InventoryTotals totals;
  auto append = [&](const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; };
  auto replace = [&](const std::string& text) {
    tmp.write("new", text);
    std::filesystem::rename(tmp / "new", path);
  };
  // The same bytes with another byte count in place of `from`, at the same size.
  auto swapped = [](std::string text, const std::string& from, const std::string& to, bool last) {
    const size_t at = last ? text.rfind(from) : text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"missing", [] {}},
      {"first line", [&] { append(a); }},
      {"unchanged", [] {}},
      {"half a line", [&] { append(b.substr(0, 30)); }},
      {"the rest of it", [&] { append(b.substr(30)); }},
      {"two at once, no line end", [&] { append(c + a.substr(0, a.size() - 1)); }},
      {"white space only", [&] { append("\n  \n"); }},
      {"replaced by a shorter file", [&] { replace(c); }},
      {"replaced by a longer file", [&] { replace(a + b + c + a); }},
      {"cut short in place", [&] { std::filesystem::resize_file(path, a.size() + 10); }},
      {"grown again", [&] { append(b); }},
      {"damaged value", [&] { append("{\"bytes\":\"x\"}\n"); }},
      {"lines after the damage", [&] { append(a + b); }},
      {"emptied", [&] { std::filesystem::resize_file(path, 0); }},
      {"written anew", [&] { append(a + b); }},
      // Rewritten in place: the first and the third keep the modification time, so that only the
      // bytes can tell; the second changes only bytes that the last reading does not keep.
      {"truncated and refilled larger within one tick", [&] {
         const timespec t = mtimeOf(path);
         writeInPlace(path, five, O_TRUNC);
         setMtime(path, t);
       }},
      {"rewritten at the same size, other byte count early on, modification time moved", [&] {
         timespec t = mtimeOf(path);
         writeInPlace(path, swapped(slurp(path), "\"bytes\":1,", "\"bytes\":7,", false));
         t.tv_sec += 1;
         setMtime(path, t);
       }},
      {"rewritten at the same size, other byte count in its last bytes, same modification time", [&] {
         const timespec t = mtimeOf(path);
         writeInPlace(path, swapped(slurp(path), "\"bytes\":20,", "\"bytes\":90,", true));
         setMtime(path, t);
       }},
      {"replaced by a file whose first value is over 16 MiB", [&] { replace(huge + "{\"bytes\":10}\n"); }},
      {"a value over 16 MiB, its first half appended", [&] { append(huge.substr(0, huge.size() / 2)); }},
      {"the rest of it", [&] { append(huge.substr(huge.size() / 2) + c); }},
      {"a FIFO in its place", [&] {
         std::filesystem::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       }},
      {"a file again", [&] {
         std::filesystem::remove(path);
         append(c);
       }},
  };
  for (const auto& step : steps) {
    step.change();
    const Totals got = totals.read(path);
    totals.endTick();
    const Totals text = std::filesystem::is_regular_file(path) ? totalsOfText(slurp(path)) : Totals{};
    EXPECT_EQ(got.segments, text.segments) << step.what;
    EXPECT_EQ(got.bytes, text.bytes) << step.what;
  }
}

// Once a file has been read, an append costs its own bytes and a few before it, an unchanged
// file (an unfinished value at its end included) a few bytes, whatever the file's length.
TEST(RecInventory, RunningTotalsReadOnlyWhatIsNew) {
  orvane::testing::TestDir tmp;
  const std::string path = tmp / "inventory.jsonl";
  const std::string line = inventoryLine({"a.ts", "s", "e", 1, "project"});
  std::string many;
  for (int i = 0; i < 20000; ++i) many += line;  // about 1.5 MB
  tmp.write("inventory.jsonl", many);
  InventoryTotals totals;
  ASSERT_EQ(totals.read(path).segments, 20000);
  // Reading /proc/self/io itself counts once per measure; a few KiB leave room for it.
  const int64_t few = 4096;
  auto readCost = [&](int64_t segments) {
    const int64_t before = bytesReadSoFar();
    totals.endTick();
    EXPECT_EQ(totals.read(path).segments, segments);
    return bytesReadSoFar() - before;
  };
  EXPECT_LT(readCost(20000), few) << "unchanged";
  std::ofstream(path, std::ios::binary | std::ios::app) << line;
  EXPECT_LT(readCost(20001), few) << "one line appended";
  // Two MiB of a value still being written: read once, not again each second.
  std::ofstream(path, std::ios::binary | std::ios::app) << "{\"file\":\"" << std::string(size_t{2} << 20, 'x');
  EXPECT_GT(readCost(20001), 2 << 20) << "the unfinished value, the first time";
  EXPECT_LT(readCost(20001), few) << "the unfinished value, unchanged";
  std::ofstream(path, std::ios::binary | std::ios::app) << "\",\"bytes\":4}\n";
  EXPECT_LT(readCost(20002), (2 << 20) + few) << "the value completed";
}
