/*
 * Tests the intercom organ input. organEvent turns one JSON text into an organ name, a Kind and
 * the event string. transientReceiveError sorts errno values into ones the reader retries and ones
 * that end it. Ptt::emit drives the arbiter and stamps lastRelease. prepareSocket and readSocket
 * set up and drain a Unix datagram socket in a test directory. prepareRuntimeDir checks the
 * runtime directory's type.
 */
#include "intercom/organs.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "testdir.h"

using namespace orvane::intercom;
using orvane::pttstate::Kind;
using namespace std::chrono_literals;

namespace {

// The organ must be a non-empty string and the event name must match exactly in case and spelling;
// empty text, a non-object or a missing event give no value.
TEST(OrganEvent, DropsWhatIsNotAValidEvent) {
  auto ok = organEvent(R"({"organ":"ble1","event":"holdStart"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->organ, "ble1");
  EXPECT_EQ(ok->kind, Kind::HoldStart);
  EXPECT_EQ(ok->event, "holdStart");
  for (const char* bad : {R"({"event":"toggle"})", R"({"organ":"","event":"toggle"})",
                          R"({"organ":null,"event":"toggle"})", R"({"organ":"a","event":"Toggle"})",
                          R"({"organ":"a","event":"hold_start"})", R"({"organ":"a"})", "", "[]"})
    EXPECT_FALSE(organEvent(bad)) << bad;
}

TEST(OrganEvent, TransientErrors) {
  for (int e : {EINTR, ENOBUFS, ENOMEM, EAGAIN}) EXPECT_TRUE(transientReceiveError(e)) << e;
  for (int e : {EBADF, ENOTSOCK, EINVAL}) EXPECT_FALSE(transientReceiveError(e)) << e;
}

// lastRelease stays 0 while any organ still holds and is stamped with steady_clock nanoseconds
// only on the emit that closes the arbiter; the before and after readings bracket that stamp.
TEST(Emitter, ReleaseTimeOnlyWhenReleased) {
  Ptt ptt;
  ptt.emit("a", Kind::HoldStart, "holdStart");
  ptt.emit("b", Kind::HoldStart, "holdStart");
  ptt.emit("a", Kind::HoldEnd, "holdEnd");
  EXPECT_EQ(ptt.lastRelease.load(), 0);
  EXPECT_TRUE(ptt.arb.state().Open);
  const auto before = std::chrono::steady_clock::now().time_since_epoch();
  // An empty event string still closes, because the Kind decides.
  ptt.emit("b", Kind::HoldEnd, "");
  const auto after = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_FALSE(ptt.arb.state().Open);
  EXPECT_GE(ptt.lastRelease.load(), std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
  EXPECT_LE(ptt.lastRelease.load(), std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
  const int64_t released = ptt.lastRelease.load();
  ptt.emit("c", Kind::Open, "open");
  ptt.emit("d", Kind::Open, "open");  // owner change, no release
  EXPECT_EQ(ptt.lastRelease.load(), released);
}

class SocketTest : public ::testing::Test {
 protected:
  // Each message goes out from a new socket addressed by path; size()+1 copies the terminating
  // null, and the path must fit in sun_path.
  void send(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ / "intercom.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  orvane::testing::TestDir dir_;
};

TEST_F(SocketTest, PreparesAndReadsDatagrams) {
  // Stale files under both names: prepareSocket removes intercom.ptt and puts a real socket with
  // mode 0660 in place of the plain file.
  dir_.write("intercom.ptt", "stale");
  dir_.write("intercom.sock", "stale");
  SocketResult sock = prepareSocket(dir_.path());
  ASSERT_GE(sock.fd, 0) << sock.error;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "intercom.ptt"));
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "intercom.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::thread reader([&] {
    readSocket(sock.fd, [&](const std::string& organ, Kind, const std::string& why) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(organ + "/" + why);
      cv.notify_all();
    });
  });

  // Only "fits" and "x" are expected: a datagram cut at 512 bytes is dropped, as is a datagram
  // holding two objects, while mixed-case keys and an extra field pass.
  std::string tooLong = R"({"organ":"long","event":"toggle","pad":")" + std::string(600, 'x') + "\"}";
  std::string fits = R"({"organ":"fits","event":"close"})" + std::string(512 - 33, ' ') + std::string(80, ' ');
  send(tooLong);  // cut at 512 bytes: dropped
  send(fits);     // the object ends inside the first 512 bytes, then only blanks
  send(R"({"organ":"a","event":"open"}{"organ":"b","event":"open"})");
  send(R"({"Organ":"x","EVENT":"kill","ts":1})");
  {
    std::unique_lock<std::mutex> lock(mu);
    // Local datagrams arrive in order, so once the last one is delivered the dropped ones have
    // already been handled.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() >= 2; }));
    EXPECT_EQ(got, (std::vector<std::string>{"fits/close", "x/kill"}));
  }
  ::shutdown(sock.fd, SHUT_RDWR);
  ::close(sock.fd);  // a non-transient error ends the reader
  reader.join();
}

// nullopt means success and missing parents are created; a symlink to a directory and a regular
// file both give an error value.
TEST(RuntimeDir, MustBeOwnRealDirectory) {
  orvane::testing::TestDir dir;
  EXPECT_EQ(prepareRuntimeDir(dir / "a/b"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  std::filesystem::create_directory_symlink(dir / "a/b", dir / "link");
  EXPECT_NE(prepareRuntimeDir(dir / "link"), std::nullopt);
  dir.write("file", "");
  EXPECT_NE(prepareRuntimeDir(dir / "file"), std::nullopt);
}

}  // namespace
