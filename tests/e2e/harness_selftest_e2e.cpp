// The harness checks itself: the sandbox is private, child processes are captured and cleaned
// up, the stand-in environment selects the encoders, and the SRT peers carry a stream.
#include <arpa/inet.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::e2e;

namespace {

// statfs on a mount point reports the mounted filesystem, so a tmpfs over the directory passes. A
// failed statfs, such as a missing directory, counts as not tmpfs.
bool isTmpfs(const std::string& dir) {
  struct statfs sf{};
  return statfs(dir.c_str(), &sf) == 0 && sf.f_type == TMPFS_MAGIC;
}

// A process that is gone or only a zombie waiting for its new parent.
bool goneOrZombie(pid_t pid) {
  // With no readable /proc/<pid>/stat the process has been fully reaped, so it counts as gone.
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The command name in parentheses may itself hold ')', so the last one is searched. The state
  // letter sits two bytes later, after a space. E.g. "1234 (sleep) Z ..." has ')' at 11 and 'Z' at
  // 13. Text with no ')' yields false.
  std::size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

}  // namespace

TEST(Sandbox, DeviceDirectoriesAreFreshTmpfs) {
  // Outside the sandbox the loop would inspect the host's real directories, so the test stops
  // here.
  ASSERT_TRUE(inSandbox());
  for (const std::string& dir : sandboxDirs()) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(isTmpfs(dir));
    // The harness clears these directories after each test, so every test must start from empty
    // ones.
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

TEST(Sandbox, LoopbackCarriesUdp) {
  // The port was only free a moment ago; rx binds it right after.
  int port = freePort();
  ASSERT_GT(port, 0);
  int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_TRUE(udpPortBound(port));
  // A 10 s receive timeout makes a lost datagram fail recv instead of hanging the test.
  timeval tv{10, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Connecting a UDP socket only fixes its default destination, which lets send be used.
  ASSERT_EQ(connect(tx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(send(tx, "ping", 4, 0), 4) << std::strerror(errno);
  char buf[16] = {};
  EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 4) << std::strerror(errno);
  // buf is zero-filled and larger than the 4 received bytes, so it stays NUL-terminated for STREQ.
  EXPECT_STREQ(buf, "ping");
  close(rx);
  close(tx);
  // Once rx is closed the port must no longer show as bound, checking udpPortBound in both
  // directions.
  EXPECT_FALSE(udpPortBound(port));
}

TEST(Process, CapturesLinesStderrAndStatus) {
  Process p;
  // The script writes one line to each stream and then exits 3.
  ASSERT_TRUE(p.start({"sh", "-c", "echo hello; echo err >&2; exit 3"})) << p.startError();
  auto line = p.waitLine(std::regex("^hello$"), deadlineIn(30s));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->index, 0u);
  EXPECT_EQ(p.waitExit(deadlineIn(30s)), std::optional<int>(3));
  EXPECT_EQ(p.lines(), std::vector<std::string>{"hello"});
  // stderrText keeps the newline, while lines() gives the lines without it.
  EXPECT_EQ(p.stderrText(), "err\n");
  EXPECT_FALSE(p.running());
}

TEST(Process, ExitStatusAndSignals) {
  struct Case {
    const char* script;
    int status;
  };
  // A signal death comes back as minus the signal number, e.g. kill -TERM $$ gives -SIGTERM.
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 200", 200}, Case{"kill -TERM $$", -SIGTERM},
                        Case{"kill -KILL $$", -SIGKILL}}) {
    SCOPED_TRACE(c.script);
    Process p;
    ASSERT_TRUE(p.start({"sh", "-c", c.script})) << p.startError();
    EXPECT_EQ(p.waitExit(deadlineIn(30s)), std::optional<int>(c.status));
  }
  Process p;
  ASSERT_TRUE(p.start({"sleep", "60"})) << p.startError();
  EXPECT_TRUE(p.signal(SIGINT));
  EXPECT_EQ(p.waitExit(deadlineIn(30s)), std::optional<int>(-SIGINT));
  // signal reports false once the child has ended.
  EXPECT_FALSE(p.signal(SIGINT));
}

TEST(Process, ColoursAreStrippedForMatching) {
  Process p;
  // printf itself turns the literal \033 sequences into ESC, so the child writes real colour
  // codes.
  ASSERT_TRUE(p.start({"printf", "\\033[1;32m[12:00:00] started\\033[0m\\nplain\\n"})) << p.startError();
  auto line = p.waitLine(std::regex(R"(^\[12:00:00\] started$)"), deadlineIn(30s));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->raw, "\x1b[1;32m[12:00:00] started\x1b[0m");
  // Starting at index + 1 skips the matched line; "." then matches the next non-empty line.
  auto next = p.waitLine(std::regex("."), deadlineIn(30s), line->index + 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text, "plain");
}

TEST(Process, WaitLineGivesUpAtDeadlineOrWhenTheStreamEnds) {
  Process quiet;
  ASSERT_TRUE(quiet.start({"sleep", "60"})) << quiet.startError();
  auto begin = Clock::now();
  EXPECT_FALSE(quiet.waitLine(std::regex("never"), begin + 300ms));
  auto waited = Clock::now() - begin;
  EXPECT_GE(waited, 300ms);
  // The upper bound only guards against waitLine ignoring its deadline; it is loose for slow
  // machines.
  EXPECT_LT(waited, 10s);
  EXPECT_FALSE(quiet.waitExit(deadlineIn(100ms)));

  Process ended;
  ASSERT_TRUE(ended.start({"sh", "-c", "echo only"})) << ended.startError();
  begin = Clock::now();
  // The stream ends after "only", so waitLine returns long before this 60 s deadline.
  EXPECT_FALSE(ended.waitLine(std::regex("never"), begin + 60s));
  EXPECT_LT(Clock::now() - begin, 30s);
}

TEST(Process, EnvironmentChangesAndWorkingDirectory) {
  // The variable is set here so that mapping it to nothing must actually remove it from the child.
  // ${...-unset} prints "unset" only when it is unset, not when it is empty.
  ASSERT_EQ(setenv("ORVANE_HARNESS_DROPPED", "present", 1), 0);
  Process p;
  Env env{{"ORVANE_HARNESS_SET", "value"}, {"ORVANE_HARNESS_DROPPED", std::nullopt}};
  ASSERT_TRUE(p.start({"sh", "-c", "pwd; echo \"$ORVANE_HARNESS_SET\"; echo \"${ORVANE_HARNESS_DROPPED-unset}\""},
                      env, tempDir()))
      << p.startError();
  ASSERT_EQ(p.waitExit(deadlineIn(30s)), std::optional<int>(0));
  // getcwd in the child gives the resolved path, so tempDir() is canonicalised before comparing.
  EXPECT_EQ(p.lines(), (std::vector<std::string>{fs::canonical(tempDir()).string(), "value", "unset"}));
  unsetenv("ORVANE_HARNESS_DROPPED");
}

TEST(Process, DestructorKillsTheWholeGroup) {
  pid_t grandchild = 0;
  {
    Process p;
    // The backgrounded sleep stays in the child's process group. Its pid is printed so the test
    // can watch it after the Process is destroyed.
    ASSERT_TRUE(p.start({"sh", "-c", "sleep 60 & echo $!; wait"})) << p.startError();
    auto line = p.waitLine(std::regex("^[0-9]+$"), deadlineIn(30s));
    ASSERT_TRUE(line);
    // errc() means the whole pid parsed without error.
    ASSERT_EQ(std::from_chars(line->text.data(), line->text.data() + line->text.size(), grandchild).ec, std::errc());
    ASSERT_FALSE(goneOrZombie(grandchild));
  }
  auto deadline = deadlineIn(30s);
  while (!goneOrZombie(grandchild) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(goneOrZombie(grandchild));
}

TEST(Devices, CameraAndSoundCardLayout) {
  const std::string cam = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
  ASSERT_TRUE(makeCamera(cam, "formats\n"));
  EXPECT_TRUE(fs::is_regular_file(cam));
  EXPECT_EQ(readFile(cam + ".formats"), std::optional<std::string>("formats\n"));
  ASSERT_TRUE(freezeCamera(cam, true));
  EXPECT_TRUE(fs::exists(cam + ".freeze"));
  ASSERT_TRUE(freezeCamera(cam, false));
  EXPECT_FALSE(fs::exists(cam + ".freeze"));
  ASSERT_TRUE(removeCamera(cam));
  EXPECT_FALSE(fs::exists(cam));

  ASSERT_TRUE(makeSoundCard("pci-0000:00:14.0-usb-0:2:1.0", "usb-Cam_Mic-02", 2));
  // canonical follows the by-path link's ../controlC2 target.
  EXPECT_EQ(fs::canonical("/dev/snd/by-path/pci-0000:00:14.0-usb-0:2:1.0"), "/dev/snd/controlC2");
  EXPECT_EQ(fs::canonical("/dev/snd/by-id/usb-Cam_Mic-02"), "/dev/snd/controlC2");
  ASSERT_TRUE(removeSoundCard(2));
  // The by-path and by-id directories remain but hold no links to the removed card.
  EXPECT_TRUE(fs::is_empty("/dev/snd/by-path"));
  EXPECT_TRUE(fs::is_empty("/dev/snd/by-id"));

  ASSERT_TRUE(refuseSound("hw:2,0", true));
  ASSERT_TRUE(refuseSound("hw:3,0", true));
  ASSERT_TRUE(refuseSound("hw:2,0", false));
  // The refuse list holds one device per line; removing hw:2,0 leaves only hw:3,0.
  EXPECT_EQ(readFile("/dev/snd/standin-refuse"), std::optional<std::string>("hw:3,0\n"));
}

TEST(StandinEnv, EncoderVariantsSelectTheRegisteredEncoders) {
#ifndef ORVANE_HAVE_STANDIN_PLUGIN
  GTEST_SKIP() << "this build has no stand-in plugin target";
#else
  StandinEnv standins;
  ASSERT_TRUE(standins.ok()) << standins.error();
  struct Case {
    Encoders variant;
    bool vah264enc;
    bool vah264lpenc;
  };
  for (const Case& c : {Case{Encoders::Both, true, true}, Case{Encoders::LowPowerOnly, false, true},
                        Case{Encoders::None, false, false}}) {
    SCOPED_TRACE(std::string(encodersName(c.variant)));
    for (auto [element, expected] : {std::pair{"vah264enc", c.vah264enc}, std::pair{"vah264lpenc", c.vah264lpenc}}) {
      // gst-inspect-1.0 exits 0 only when the element is registered, so its status tells whether
      // the variant exposes the encoder.
      RunResult r = run({"gst-inspect-1.0", element}, standins.env(c.variant));
      // An empty status means the tool could not start or ran past its limit.
      ASSERT_TRUE(r.status) << element << ": " << r.err;
      EXPECT_EQ(*r.status == 0, expected) << element << " exit " << *r.status << "\n" << r.err;
    }
  }
  // The device-facing elements come from the stand-in plugin.
  RunResult r = run({"gst-inspect-1.0", "v4l2src"}, standins.env());
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.err;
  bool fromStandin = false;
  for (const auto& l : r.out) fromStandin |= l.find("libgstorvanestandins.so") != std::string::npos;
  EXPECT_TRUE(fromStandin);
#endif
}

TEST(Peers, SrtListenerReceivesMpegTs) {
  int port = freePort();
  ASSERT_GT(port, 0);
  const std::string file = tempDir() + "/received.ts";
  SrtListener listener;
  ASSERT_TRUE(listener.start(port, file));
  // The sender is an SRT caller of the listener and ends after 60 buffers, which also ends the
  // listener's stream.
  RunResult sender = run({"gst-launch-1.0", "videotestsrc", "num-buffers=60", "!", "x264enc", "!", "mpegtsmux", "!",
                          "srtsink", "uri=srt://127.0.0.1:" + std::to_string(port)},
                         {}, 120s);
  ASSERT_EQ(sender.status, std::optional<int>(0)) << sender.err;
  // 188 bytes is one MPEG-TS packet, the least a non-empty recording holds.
  EXPECT_TRUE(waitFileSize(file, 188, deadlineIn(30s)));
  // The listener's stream ends when its caller leaves.
  EXPECT_EQ(listener.waitExit(deadlineIn(30s)), std::optional<int>(0));
  // The probe runs only after the listener exited, so the file has been finished.
  EXPECT_EQ(probeFile(file), std::vector<std::string>{"h264,320,240"});
}

TEST(Peers, SrtListenerStopsOnRequest) {
  int port = freePort();
  ASSERT_GT(port, 0);
  SrtListener listener;
  ASSERT_TRUE(listener.start(port, tempDir() + "/never.ts"));
  // The listener never had a caller, yet SIGINT with -e still ends it with status 0.
  EXPECT_EQ(listener.stop(), std::optional<int>(0));
  EXPECT_FALSE(udpPortBound(port));
}

TEST(Peers, ProbeSrtCallerReadsAListener) {
  int port = freePort();
  ASSERT_GT(port, 0);
  Process server;
  // Here the pipeline is the SRT listener and probeSrtCaller connects as caller.
  // wait-for-connection=false keeps it running before any caller arrives.
  ASSERT_TRUE(server.start({"gst-launch-1.0", "videotestsrc", "is-live=true", "!", "video/x-raw,width=640,height=360",
                            "!", "x264enc", "tune=zerolatency", "key-int-max=15", "!", "mpegtsmux", "!", "srtsink",
                            "uri=srt://127.0.0.1:" + std::to_string(port) + "?mode=listener",
                            "wait-for-connection=false"}))
      << server.startError();
  auto deadline = deadlineIn(30s);
  while (!udpPortBound(port) && server.running() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(udpPortBound(port)) << server.stderrText();
  // The forced 640x360 caps are what the probe must report.
  EXPECT_EQ(probeSrtCaller(port, 30s), std::vector<std::string>{"h264,640,360"});
}
