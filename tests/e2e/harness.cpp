// End-to-end test harness: sandbox, stand-in environment, devices, child processes and peers.
// See harness.h. Also holds the main of every e2e test binary, because the sandbox must be
// entered before any thread exists.
#include "harness.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

// Process::start reads this to merge the harness's own environment with each child's overrides.
extern char** environ;

#ifndef ORVANE_BUILD_DIR
#error "ORVANE_BUILD_DIR must be defined by the build"
#endif
#ifndef ORVANE_SOURCE_DIR
#error "ORVANE_SOURCE_DIR must be defined by the build"
#endif
#ifndef ORVANE_GST_PLUGINS_DIR
// Used only when the build defines no plugin directory. StandinEnv links its plugins from here.
#define ORVANE_GST_PLUGINS_DIR "/usr/lib/x86_64-linux-gnu/gstreamer-1.0"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace orvane::e2e {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Inner empty lines are kept, a trailing newline adds no empty last element, and empty text gives
// an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// mkdtemp replaces the six X with a unique suffix and creates the directory. On failure, a test
// failure is recorded and the empty return tells callers.
std::string makeTempDir(const char* prefix) {
  std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp " << templ << ": " << errnoText(errno);
    return {};
  }
  return buf.data();
}

// Set once by enterSandbox in main and read by the end-of-test listener.
std::atomic<bool> g_inSandbox{false};
std::string g_testTemp;  // the running test's directory; touched by the test thread only

// Errors are ignored, so cleaning up can never fail a test.
void removeTestTemp() {
  if (g_testTemp.empty()) return;
  std::error_code ec;
  fs::remove_all(g_testTemp, ec);
  g_testTemp.clear();
}

}  // namespace

Deadline deadlineIn(Clock::duration d) { return Clock::now() + d; }

// The function-local static is built on first use rather than during static initialisation.
const std::string& buildDir() {
  static const std::string dir = ORVANE_BUILD_DIR;
  return dir;
}

const std::string& sourceDir() {
  static const std::string dir = ORVANE_SOURCE_DIR;
  return dir;
}

std::string programPath(std::string_view name) { return buildDir() + "/" + std::string(name); }

// ---------------------------------------------------------------------------------------------
// Sandbox

const std::vector<std::string>& sandboxDirs() {
  // Each directory gets its own tmpfs inside the private mount namespace, so the devices, shared
  // memory and state that tests write never reach the host's copies.
  static const std::vector<std::string> dirs = {
      "/dev/v4l",           "/dev/snd",           "/dev/shm/zelv-transmit", "/dev/shm/zelv-orvane",
      "/etc/zelv-transmit", "/var/lib/zelv-orvane", "/dev/input",
  };
  return dirs;
}

std::optional<std::string> enterSandbox() {
  // unshare applies to the calling thread, so this must run while the process has no other thread,
  // as main ensures.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    int err = errno;
    return "cannot create private mount and network namespaces (unshare: " + errnoText(err) +
           "); the e2e tests must run as root (or with CAP_SYS_ADMIN)";
  }
  // Mounts made from here on must not propagate back to the host.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "cannot make the mount tree private: " + errnoText(errno);
  }
  // The new network namespace has only a loopback interface, and it is down.
  {
    // Any socket serves as a handle for interface ioctls. The flags are read first so that only UP
    // and RUNNING are added to them.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "socket for the loopback interface: " + errnoText(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
      int err = errno;
      close(fd);
      return "SIOCGIFFLAGS on lo: " + errnoText(err);
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
      int err = errno;
      close(fd);
      return "cannot bring the loopback interface up: " + errnoText(err);
    }
    close(fd);
  }
  for (const std::string& dir : sandboxDirs()) {
    std::error_code ec;
    // The mount point is created on the underlying filesystem, because only the mount itself is
    // private to the namespace.
    fs::create_directories(dir, ec);
    if (ec) return "cannot create the mount point " + dir + ": " + ec.message();
    // Root ownership and mode 0755 are what clearSandboxDirs restores after each test.
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0) {
      return "cannot mount a tmpfs on " + dir + ": " + errnoText(errno);
    }
  }
  g_inSandbox = true;
  return std::nullopt;
}

bool inSandbox() { return g_inSandbox; }

// Runs after each test: it empties every tmpfs but keeps it mounted.
void clearSandboxDirs() {
  for (const std::string& dir : sandboxDirs()) {
    std::error_code ec;
    // A listing error silently ends the loop for that directory, and removal errors are ignored.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code rec;
      fs::remove_all(it->path(), rec);
    }
    // A test may have given the directory itself to another owner or mode: the next test gets
    // it as mounted.
    if (::chown(dir.c_str(), 0, 0) != 0 || ::chmod(dir.c_str(), 0755) != 0)
      ADD_FAILURE() << "resetting " << dir << ": " << errnoText(errno);
  }
}

const std::string& tempDir() {
  // Created on first use within a test. AfterEachTest removes it, so the next test's first call
  // makes a fresh one.
  if (g_testTemp.empty()) g_testTemp = makeTempDir("orvane-e2e");
  return g_testTemp;
}

// Binding to port 0 lets the kernel pick a port. The socket is closed before returning, so the
// port is only likely to be free, not reserved.
int freePort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << errnoText(errno);
    return 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  } else {
    ADD_FAILURE() << "cannot find a free UDP port on 127.0.0.1: " << errnoText(errno);
  }
  close(fd);
  return port;
}

// Reads the kernel's UDP socket tables, whose second column is the local address as hex address,
// colon, hex port. A port field "1F90" parses in base 16 to 8080. Any bound local socket on that
// port matches.
bool udpPortBound(int port) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      if (!(fields >> slot >> local)) continue;
      std::size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      int value = 0;
      const char* first = local.data() + colon + 1;
      const char* last = local.data() + local.size();
      auto [ptr, ec] = std::from_chars(first, last, value, 16);
      // `ptr == last` requires the whole field after the colon to be hexadecimal.
      if (ec == std::errc() && ptr == last && value == port) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Files

bool writeFile(const std::string& path, std::string_view text) {
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  // Missing parent directories are created first. A write error is only known once close flushes
  // the buffer, so the stream is tested after close.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    ADD_FAILURE() << "cannot create " << parent << ": " << ec.message();
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  return true;
}

bool writeFileAtomic(const std::string& path, std::string_view text) {
  // rename within one directory replaces the target in one step, so a reader sees either the old
  // text or the new one, never a partial file.
  std::string tmp = path + ".harness-tmp";
  if (!writeFile(tmp, text)) return false;
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    ADD_FAILURE() << "cannot rename " << tmp << " to " << path << ": " << errnoText(errno);
    return false;
  }
  return true;
}

// An absent or unreadable file gives nothing, and an empty file gives empty text.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool removeFile(const std::string& path) {
  // An absent file counts as removed.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  ADD_FAILURE() << "cannot remove " << path << ": " << errnoText(errno);
  return false;
}

std::optional<std::uintmax_t> fileSize(const std::string& path) {
  std::error_code ec;
  // Directories and missing paths give nothing.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// The size is checked at least once, even with a past deadline. The poll runs every 50 ms, and the
// last sleep is cut to the deadline.
bool waitFileSize(const std::string& path, std::uintmax_t minBytes, Deadline deadline) {
  for (;;) {
    auto size = fileSize(path);
    if (size && *size >= minBytes) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(50ms, deadline - Clock::now()));
  }
}

std::vector<std::string> namesEndingIn(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // Returns names, not paths. A name equal to the suffix alone does not count, and the result is
    // sorted so that the order is stable.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Devices

bool makeCamera(const std::string& path, std::string_view formatsText) {
  // Writes the listing to a ".formats" file beside the node only when text is given, then creates
  // the empty node itself.
  if (!formatsText.empty() && !writeFile(path + ".formats", formatsText)) return false;
  return writeFile(path, "");
}

bool removeCamera(const std::string& path) { return removeFile(path); }

bool freezeCamera(const std::string& path, bool frozen) {
  // Freezing is the presence of a ".freeze" file beside the node. Unfreezing removes it, and an
  // absent file counts as success.
  return frozen ? writeFile(path + ".freeze", "") : removeFile(path + ".freeze");
}

bool errorCamera(const std::string& path) { return writeFile(path + ".error", ""); }

bool cameraToolMode(const std::string& path, std::string_view mode) {
  // An empty mode removes the ".mode" file instead of writing an empty one.
  if (mode.empty()) return removeFile(path + ".mode");
  return writeFile(path + ".mode", std::string(mode) + "\n");
}

std::vector<std::string> cameraToolCalls(const std::string& path) {
  // Returns one element per line of the log beside the node, or none when there is no log.
  auto text = readFile(path + ".v4l2-ctl.log");
  return text ? splitLines(*text) : std::vector<std::string>{};
}

bool makeSoundCard(std::string_view byPathName, std::string_view byIdName, int cardNumber) {
  // The node is named after the card, so card 2 gives /dev/snd/controlC2. The links point to
  // "../controlC2", relative to the by-path and by-id directories.
  const std::string node = "controlC" + std::to_string(cardNumber);
  if (!writeFile("/dev/snd/" + node, "")) return false;
  for (auto [dir, name] : {std::pair{"/dev/snd/by-path", byPathName}, std::pair{"/dev/snd/by-id", byIdName}}) {
    if (name.empty()) continue;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string link = std::string(dir) + "/" + std::string(name);
    // An old link of the same name is removed first, because symlink refuses an existing path.
    if (!removeFile(link)) return false;
    if (symlink(("../" + node).c_str(), link.c_str()) != 0) {
      ADD_FAILURE() << "cannot link " << link << ": " << errnoText(errno);
      return false;
    }
  }
  return true;
}

bool removeSoundCard(int cardNumber) {
  const std::string node = "controlC" + std::to_string(cardNumber);
  // Links are found by their target's name, so every by-path and by-id link to this card goes,
  // whatever its name.
  bool ok = removeFile("/dev/snd/" + node);
  for (const char* dir : {"/dev/snd/by-path", "/dev/snd/by-id"}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code lec;
      fs::path target = fs::read_symlink(it->path(), lec);
      // The call comes before `&& ok`, so removal still runs after an earlier failure, and ok
      // stays false once any removal failed.
      if (!lec && target.filename() == node) ok = removeFile(it->path().string()) && ok;
    }
  }
  return ok;
}

bool refuseSound(std::string_view device, bool refuse) {
  // Holds one device per line. The device is taken out before it is appended again, so repeated
  // calls never list it twice, and empty lines are dropped.
  const std::string path = "/dev/snd/standin-refuse";
  std::vector<std::string> lines;
  if (auto text = readFile(path)) lines = splitLines(*text);
  std::erase_if(lines, [&](const std::string& l) { return l == device || l.empty(); });
  if (refuse) lines.emplace_back(device);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  // Written atomically, so a reader never sees a half-written list.
  return writeFileAtomic(path, text);
}

bool makePcmNodes(int cardNumber, bool capture, bool playback) {
  // Card 1 gives pcmC1D0c for capture and pcmC1D0p for playback. A false flag skips that node and
  // counts as success.
  const std::string base = "/dev/snd/pcmC" + std::to_string(cardNumber) + "D0";
  return (!capture || writeFile(base + "c", "")) && (!playback || writeFile(base + "p", ""));
}

// Creating the file empty starts the played list afresh.
bool startPlayedList() { return writeFile("/dev/snd/standin-played", ""); }

std::vector<std::string> playedDevices() {
  auto text = readFile("/dev/snd/standin-played");
  return text ? splitLines(*text) : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------------------------
// Stand-in input nodes and mixer

struct InputNode::State {
  // The harness reads and writes through master, and the program opens the slave through the link.
  int master = -1;
  int slave = -1;  // held open so that the program's closing never hangs the terminal up
  // The reader checks this once per poll timeout of 50 ms.
  std::atomic<bool> stop{false};
  std::thread reader;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string got;
};

// The flag is set before the join, so the reader leaves within one poll timeout. The link is
// removed only after both descriptors are closed.
InputNode::~InputNode() {
  if (!st_) return;
  st_->stop = true;
  if (st_->reader.joinable()) st_->reader.join();
  if (st_->slave >= 0) ::close(st_->slave);
  if (st_->master >= 0) ::close(st_->master);
  if (!link_.empty()) ::unlink(link_.c_str());
}

bool InputNode::open(const std::string& link) {
  // The reader thread captures a raw pointer to State. That pointer stays valid because the
  // destructor joins the thread before st_ releases it.
  auto st = std::make_shared<State>();
  st->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (st->master < 0 || ::grantpt(st->master) != 0 || ::unlockpt(st->master) != 0) {
    ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
    return false;
  }
  const char* name = ::ptsname(st->master);
  const std::string slavePath = name ? name : "";
  st->slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (st->slave < 0 || ::tcgetattr(st->slave, &t) != 0) {
    ADD_FAILURE() << "open " << slavePath << ": " << std::strerror(errno);
    return false;
  }
  // Raw: bytes pass unchanged in both directions, nothing is echoed back.
  ::cfmakeraw(&t);
  ::tcsetattr(st->slave, TCSANOW, &t);
  std::error_code ec;
  // The link's parent is created if missing, and any old link is removed so that symlink can
  // succeed.
  std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ec);
  ::unlink(link.c_str());
  if (::symlink(slavePath.c_str(), link.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << link << ": " << std::strerror(errno);
    return false;
  }
  link_ = link;
  State* raw = st.get();
  // Appends everything the program writes to the slave into `got`, and wakes every waitReceived.
  st->reader = std::thread([raw] {
    char buf[256];
    while (!raw->stop) {
      pollfd p{raw->master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(raw->master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(raw->mu);
      raw->got.append(buf, static_cast<std::size_t>(n));
      raw->cv.notify_all();
    }
  });
  st_ = std::move(st);
  return true;
}

bool InputNode::send(std::string_view bytes) {
  if (!st_) return false;
  // Bytes written to master come out at the slave, where the program reads them.
  const ssize_t n = ::write(st_->master, bytes.data(), bytes.size());
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  if (n != static_cast<ssize_t>(bytes.size())) return false;
  // A real hidraw node hands over one report per read: wait until the program has read these
  // bytes, so that the next send never joins them in one read.
  // The terminal hands written bytes to the reading side a moment later, so first give them
  // time to show up there (a fast reader may take them before they are ever seen pending).
  const Deadline arrived = deadlineIn(std::chrono::milliseconds(50));
  // The first loop waits up to 50 ms for the bytes to show as pending on the slave side. It stops
  // early once they do or the ioctl fails.
  for (int pending = 0; Clock::now() < arrived; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    if (::ioctl(st_->slave, FIONREAD, &pending) != 0 || pending > 0) break;
  }
  const Deadline deadline = deadlineIn(std::chrono::seconds(10));
  for (;;) {
    int pending = 0;
    // The second loop ends as soon as nothing is pending or the ioctl fails, and gives up after 10
    // s.
    if (::ioctl(st_->slave, FIONREAD, &pending) != 0 || pending == 0) return true;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << link_ << ": the program did not read what was sent";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string InputNode::received() const {
  if (!st_) return {};
  std::lock_guard<std::mutex> lock(st_->mu);
  return st_->got;
}

// Returns the offset just past the first match at or after `from`, so a caller can pass it back as
// `from` to wait for the next occurrence. A `from` beyond the received text waits until enough has
// arrived.
std::optional<std::size_t> InputNode::waitReceived(std::string_view bytes, Deadline deadline, std::size_t from) const {
  if (!st_) return std::nullopt;
  std::unique_lock<std::mutex> lock(st_->mu);
  for (;;) {
    if (from <= st_->got.size()) {
      const std::size_t at = st_->got.find(bytes, from);
      if (at != std::string::npos) return at + bytes.size();
    }
    // Only a timeout with the deadline really passed gives up. Any other wake goes back to the
    // search.
    if (st_->cv.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) return std::nullopt;
  }
}

// Laid out like a 64-bit Linux input_event: a zero 16-byte time, then type, code and value in
// little-endian order. Type 1, code 30 and value 1 fill bytes 16 to 23 with 01 00 1E 00 01 00 00
// 00.
std::string evdevRecord(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  std::string r(24, '\0');
  // A negative value goes through its two's-complement bits, so -1 gives FF FF FF FF.
  const auto v = static_cast<std::uint32_t>(value);
  const unsigned char tail[8] = {static_cast<unsigned char>(type & 0xff), static_cast<unsigned char>(type >> 8),
                                 static_cast<unsigned char>(code & 0xff), static_cast<unsigned char>(code >> 8),
                                 static_cast<unsigned char>(v & 0xff),    static_cast<unsigned char>((v >> 8) & 0xff),
                                 static_cast<unsigned char>((v >> 16) & 0xff), static_cast<unsigned char>(v >> 24)};
  for (int i = 0; i < 8; ++i) r[16 + i] = static_cast<char>(tail[i]);
  return r;
}

namespace {
const std::string kMixerDir = "/dev/snd/standin-mixer";
// Card 0 and control "Capture" give /dev/snd/standin-mixer/c0/Capture.
std::string mixerPath(int card, std::string_view control) {
  return kMixerDir + "/c" + std::to_string(card) + "/" + std::string(control);
}
}  // namespace

bool setMixerLevel(int card, std::string_view control, int percent) {
  // The level is stored as decimal text with a newline.
  return writeFile(mixerPath(card, control), std::to_string(percent) + "\n");
}

std::optional<int> mixerLevel(int card, std::string_view control) {
  auto text = readFile(mixerPath(card, control));
  if (!text) return std::nullopt;
  int v = 0;
  const char* b = text->data();
  const char* e = b + text->size();
  // from_chars stops at the newline, so "75\n" reads as 75. Text that does not start with a number
  // gives nothing.
  if (std::from_chars(b, e, v).ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::string> mixerSwitch(int card, std::string_view control) {
  auto text = readFile(mixerPath(card, control) + ".switch");
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

bool mixerMode(std::string_view mode) { return writeFile(kMixerDir + "/mode", std::string(mode) + "\n"); }

std::vector<std::string> mixerCalls() {
  auto text = readFile(kMixerDir + "/amixer.log");
  return text ? splitLines(*text) : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------------------------
// Stand-in environment

std::string_view encodersName(Encoders e) {
  // The same names appear in ORVANE_STANDIN_ENCODERS and in the registry file names.
  switch (e) {
    case Encoders::Both: return "both";
    case Encoders::LowPowerOnly: return "vah264lpenc";
    case Encoders::None: return "none";
  }
  // Reached only for a value outside the enumerators.
  return "both";
}

std::string standinPluginPath() { return buildDir() + "/standins/plugins/libgstorvanestandins.so"; }

bool standinPluginBuilt() {
  std::error_code ec;
  return fs::is_regular_file(standinPluginPath(), ec);
}

StandinEnv::StandinEnv() {
  root_ = makeTempDir("orvane-e2e-gst");
  if (root_.empty()) {
    error_ = "cannot create a directory for the private plugin set";
    return;
  }
  pluginDir_ = root_ + "/plugins";
  std::error_code ec;
  fs::create_directories(pluginDir_, ec);
  if (ec) {
    error_ = "cannot create " + pluginDir_ + ": " + ec.message();
    return;
  }
  // The real device-facing plugins stay out; the stand-in plugin takes their element names.
  static const char* const excluded[] = {"libgstvideo4linux2.so", "libgstalsa.so", "libgstva.so"};
  // A listing error ends the loop and is reported after it.
  for (fs::directory_iterator it(ORVANE_GST_PLUGINS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".so")) continue;
    if (std::find(std::begin(excluded), std::end(excluded), name) != std::end(excluded)) continue;
    std::error_code lec;
    fs::create_symlink(it->path(), pluginDir_ + "/" + name, lec);
    if (lec) {
      error_ = "cannot link plugin " + name + ": " + lec.message();
      return;
    }
  }
  if (ec) {
    error_ = std::string("cannot list ") + ORVANE_GST_PLUGINS_DIR + ": " + ec.message();
    return;
  }
  if (!standinPluginBuilt()) {
    error_ = "the stand-in plugin is not built: " + standinPluginPath();
    return;
  }
  fs::create_symlink(standinPluginPath(), pluginDir_ + "/libgstorvanestandins.so", ec);
  if (ec) error_ = "cannot link the stand-in plugin: " + ec.message();
}

StandinEnv::~StandinEnv() {
  if (root_.empty()) return;
  std::error_code ec;
  // Removes the private plugin links and every registry file built under root_.
  fs::remove_all(root_, ec);
}

// One registry file per encoder set, so a cache built for one set is never reused for another.
std::string StandinEnv::registryPath(Encoders e) const {
  return root_ + "/registry-" + std::string(encodersName(e)) + ".bin";
}

Env StandinEnv::env(Encoders e) const {
  Env env;
  // A set entry replaces the variable in the child, and a nullopt entry removes it. Only the 1.0
  // system path points at the private directory.
  env["GST_PLUGIN_SYSTEM_PATH_1_0"] = pluginDir_;
  env["GST_PLUGIN_SYSTEM_PATH"] = std::nullopt;
  // This variable is set to empty text rather than removed.
  env["GST_PLUGIN_PATH"] = "";
  env["GST_PLUGIN_PATH_1_0"] = std::nullopt;
  env["GST_REGISTRY_1_0"] = registryPath(e);
  env["GST_REGISTRY"] = std::nullopt;
  switch (e) {
    // With Both, the variable is absent from the child. With None, it is present but empty.
    case Encoders::Both: env["ORVANE_STANDIN_ENCODERS"] = std::nullopt; break;
    case Encoders::LowPowerOnly: env["ORVANE_STANDIN_ENCODERS"] = "vah264lpenc"; break;
    case Encoders::None: env["ORVANE_STANDIN_ENCODERS"] = ""; break;
  }
  const char* path = getenv("PATH");
  env["PATH"] = sourceDir() + "/tests/standins/bin:" + (path ? path : "/usr/local/bin:/usr/bin:/bin");
  return env;
}

// ---------------------------------------------------------------------------------------------
// Processes

std::string stripColor(std::string_view line) {
  // Removes escape sequences made of ESC and '[' followed by parameter bytes up to a final byte in
  // 0x40..0x7E, so "\x1b[31mred\x1b[0m" becomes "red". An ESC not followed by '[' is kept.
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
      // When no final byte follows, j reaches the end and the loop stops.
      i = j;  // skips the final byte too
      continue;
    }
    out += line[i];
  }
  return out;
}

// Shared by a Process and its I/O thread. mu guards every field read by both, and cv is notified
// on each new line, end of stream, exit and reap.
struct Process::State {
  struct Stream {
    int fd = -1;  // the I/O thread's only
    // Bytes after the last newline, kept until the rest of their line arrives.
    std::string partial;
    // raw holds the lines as written and text the same lines without colour, at the same index.
    std::vector<std::string> raw;
    std::vector<std::string> text;
    // Every byte received, unchanged.
    std::string all;
    bool eof = false;
  };

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string name;
  pid_t pid = -1;
  // Stays -1 when pidfd_open fails, and the loop then checks for exit every 50 ms.
  int pidfd = -1;
  // The wake pipe: the destructor writes one byte to end the I/O loop.
  int wakeRead = -1;
  int wakeWrite = -1;
  Stream out, err;
  bool exited = false;
  int status = 0;
  // Set only once waitpid has reaped the child. exited may be set earlier by checkExit.
  bool reaped = false;
  std::thread io;

  void addLine(Stream& s, std::string line) {
    // A trailing CR is dropped, so CRLF output matches patterns the same way as LF output.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    s.text.push_back(stripColor(line));
    s.raw.push_back(std::move(line));
  }

  // Reads what the pipe holds now; marks the end of the stream at EOF or error.
  void readAvailable(Stream& s) {
    char buf[65536];
    while (s.fd >= 0) {
      // The read happens outside the lock, which is safe because only the I/O thread uses the fd.
      ssize_t n = read(s.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The pipe is non-blocking, so an empty pipe returns here instead of blocking the I/O
      // thread.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      std::lock_guard lk(mu);
      // Zero means EOF and a negative value another error. Both end the stream after flushing an
      // unterminated last line.
      if (n <= 0) {
        if (!s.partial.empty()) addLine(s, std::exchange(s.partial, {}));
        s.eof = true;
        close(s.fd);
        s.fd = -1;
        cv.notify_all();
        return;
      }
      s.all.append(buf, static_cast<std::size_t>(n));
      s.partial.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // Adds each complete line, and bytes after the last newline stay in partial.
      for (std::size_t nl; (nl = s.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        addLine(s, s.partial.substr(start, nl - start));
      }
      s.partial.erase(0, start);
      cv.notify_all();
    }
  }

  // Learns the exit status without reaping: the zombie keeps the pid and the process group
  // number ours until the destructor kills the group and reaps it.
  bool checkExit() {
    siginfo_t info{};
    // While the child runs, WNOHANG makes waitid return 0 with si_pid left 0, so this branch
    // returns exited, which is still false.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) {
      std::lock_guard lk(mu);
      return exited;  // already reaped by kill()
    }
    // An exit code is kept as is, and a death by signal becomes the negated signal number, so
    // SIGTERM gives -15.
    int st = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    // Everything the child wrote before it ended is in the pipes now.
    readAvailable(out);
    readAvailable(err);
    std::lock_guard lk(mu);
    exited = true;
    status = st;
    cv.notify_all();
    return true;
  }

  // The poll set is rebuilt each round from the descriptors still open. The wake pipe is always
  // last.
  void loop() {
    bool exitKnown = false;
    for (;;) {
      pollfd fds[4];
      int n = 0;
      int outIdx = -1, errIdx = -1, pidIdx = -1;
      if (out.fd >= 0) { outIdx = n; fds[n++] = {out.fd, POLLIN, 0}; }
      if (err.fd >= 0) { errIdx = n; fds[n++] = {err.fd, POLLIN, 0}; }
      if (!exitKnown && pidfd >= 0) { pidIdx = n; fds[n++] = {pidfd, POLLIN, 0}; }
      fds[n++] = {wakeRead, POLLIN, 0};
      // Returns once exit is known and both pipes have reached EOF.
      if (exitKnown && outIdx < 0 && errIdx < 0) return;
      // Without a pidfd, exit is checked every 50 ms. Otherwise poll waits without a timeout for a
      // pipe, the pidfd or the wake pipe.
      int timeout = (!exitKnown && pidfd < 0) ? 50 : -1;
      int r = poll(fds, static_cast<nfds_t>(n), timeout);
      if (r < 0 && errno == EINTR) continue;
      // The wake byte is tested first, so the destructor's write ends the loop even while data is
      // pending.
      if (fds[n - 1].revents) return;
      if (outIdx >= 0 && fds[outIdx].revents) readAvailable(out);
      if (errIdx >= 0 && fds[errIdx].revents) readAvailable(err);
      // Without a pidfd, checkExit runs after every return from poll.
      if (!exitKnown && (pidfd < 0 || (pidIdx >= 0 && fds[pidIdx].revents))) exitKnown = checkExit();
    }
  }
};

Process::Process() : st_(std::make_shared<State>()) {}

namespace {

// A name containing a slash is used as given, and an empty PATH entry means the current directory.
// When nothing is found, the bare name is returned and posix_spawn reports the failure.
std::string findInPath(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t colon = path.find(':', pos);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(pos, colon - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = colon + 1;
  }
  return name;
}

void printTail(const char* what, const std::vector<std::string>& lines) {
  constexpr std::size_t kTail = 120;
  // Prints at most the last 120 lines, and the header says when older ones were left out.
  std::size_t first = lines.size() > kTail ? lines.size() - kTail : 0;
  std::fprintf(stderr, "---- %s (%zu lines%s) ----\n", what, lines.size(), first ? ", tail" : "");
  for (std::size_t i = first; i < lines.size(); ++i) std::fprintf(stderr, "%s\n", stripColor(lines[i]).c_str());
}

}  // namespace

bool Process::start(const std::vector<std::string>& argv, const Env& env, const std::string& cwd) {
  State& s = *st_;
  // A second start is refused, even after a failed first one.
  if (s.pid > 0 || !startError_.empty()) {
    startError_ = "a Process starts only once";
    return false;
  }
  if (argv.empty()) {
    startError_ = "empty argument vector";
    return false;
  }
  s.name = argv[0];

  // The child's environment is the harness's own, with each override then set or, for nullopt,
  // removed. The map gives the child a sorted environment.
  std::map<std::string, std::string> merged;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : env) {
    if (v) merged[k] = *v;
    else merged.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = argv;
  auto pathIt = merged.find("PATH");
  std::string exe = findInPath(args[0], pathIt != merged.end() ? pathIt->second : "/usr/bin:/bin");
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int outPipe[2], errPipe[2], wake[2];
  // Every pipe is close-on-exec. dup2 in the child makes fresh descriptors 1 and 2 without that
  // flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    startError_ = "pipe: " + errnoText(errno);
    return false;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    startError_ = "pipe: " + errnoText(errno);
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  if (pipe2(wake, O_CLOEXEC) != 0) {
    startError_ = "pipe: " + errnoText(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    return false;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is /dev/null, so the child never waits on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals return to their default action and the mask is cleared, so signals the harness
  // ignores or blocks do not carry over to the child.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child the leader of its own process group, which lets kill() signal the
  // whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent closes its write ends, so EOF arrives once the child and its descendants close
  // theirs.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    startError_ = "cannot start " + args[0] + ": " + errnoText(rc);
    for (int fd : {outPipe[0], errPipe[0], wake[0], wake[1]}) close(fd);
    return false;
  }
  // The read ends are made non-blocking for readAvailable.
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  s.pid = pid;
  s.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // -1: fall back to polling
  s.out.fd = outPipe[0];
  s.err.fd = errPipe[0];
  s.wakeRead = wake[0];
  s.wakeWrite = wake[1];
  // The thread holds its own shared_ptr to State.
  s.io = std::thread([st = st_] { st->loop(); });
  return true;
}

pid_t Process::pid() const { return st_->pid; }

// Searches the colourless lines from index `from`. A match returns the line's index so the next
// wait can start after it. EOF without a match or the deadline gives nothing.
std::optional<Line> Process::waitLine(const std::regex& re, Deadline deadline, std::size_t from) const {
  State& s = *st_;
  std::unique_lock lk(s.mu);
  std::size_t next = from;
  for (;;) {
    for (; next < s.out.text.size(); ++next) {
      if (std::regex_search(s.out.text[next], re)) return Line{next, s.out.raw[next], s.out.text[next]};
    }
    if (s.out.eof || s.pid <= 0) return std::nullopt;
    // A timeout ends the wait only when no new line arrived with it.
    if (s.cv.wait_until(lk, deadline) == std::cv_status::timeout && next >= s.out.text.size()) return std::nullopt;
  }
}

std::optional<Line> Process::waitErrLine(const std::regex& re, Deadline deadline, std::size_t from) const {
  State& s = *st_;
  std::unique_lock lk(s.mu);
  std::size_t next = from;
  for (;;) {
    for (; next < s.err.text.size(); ++next) {
      if (std::regex_search(s.err.text[next], re)) return Line{next, s.err.raw[next], s.err.text[next]};
    }
    if (s.err.eof || s.pid <= 0) return std::nullopt;
    if (s.cv.wait_until(lk, deadline) == std::cv_status::timeout && next >= s.err.text.size()) return std::nullopt;
  }
}

std::vector<std::string> Process::lines() const {
  std::lock_guard lk(st_->mu);
  return st_->out.raw;
}

std::vector<std::string> Process::errLines() const {
  std::lock_guard lk(st_->mu);
  return st_->err.raw;
}

std::size_t Process::lineCount() const {
  std::lock_guard lk(st_->mu);
  return st_->out.raw.size();
}

std::string Process::stdoutText() const {
  std::lock_guard lk(st_->mu);
  return st_->out.all;
}

std::string Process::stderrText() const {
  std::lock_guard lk(st_->mu);
  return st_->err.all;
}

bool Process::signal(int sig) const {
  std::lock_guard lk(st_->mu);
  // Until reaped (only by kill() or the destructor) the pid cannot belong to anyone else.
  if (st_->pid <= 0 || st_->exited) return false;
  return ::kill(st_->pid, sig) == 0;
}

bool Process::running() const {
  std::lock_guard lk(st_->mu);
  return st_->pid > 0 && !st_->exited;
}

// Gives nothing for a process that never started, or when the deadline passes before the exit is
// known.
std::optional<int> Process::waitExit(Deadline deadline) const {
  State& s = *st_;
  std::unique_lock lk(s.mu);
  if (s.pid <= 0) return std::nullopt;
  s.cv.wait_until(lk, deadline, [&] { return s.exited; });
  if (!s.exited) return std::nullopt;
  return s.status;
}

std::optional<int> Process::exitStatus() const {
  std::lock_guard lk(st_->mu);
  if (st_->exited) return st_->status;
  return std::nullopt;
}

// Repeated calls return the stored status once the child has been reaped.
std::optional<int> Process::kill() {
  State& s = *st_;
  {
    std::lock_guard lk(s.mu);
    if (s.pid <= 0) return std::nullopt;
    if (s.reaped) return s.status;
  }
  // The group id stays ours while its leader is an unreaped zombie.
  ::kill(-s.pid, SIGKILL);
  ::kill(s.pid, SIGKILL);
  int st = 0;
  pid_t r;
  // waitpid is retried when a signal interrupts it.
  do r = waitpid(s.pid, &st, 0);
  while (r < 0 && errno == EINTR);
  std::lock_guard lk(s.mu);
  if (!s.exited) {
    s.exited = true;
    // A status already learnt by checkExit is kept. Otherwise a child killed here gives -9.
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -SIGKILL;
  }
  s.reaped = true;
  s.cv.notify_all();
  return s.status;
}

// When the test has failed, the tail of the child's output is printed before the child is killed.
Process::~Process() {
  State& s = *st_;
  if (s.pid <= 0) return;
  if (::testing::Test::HasFailure()) {
    std::vector<std::string> out, err;
    {
      std::lock_guard lk(s.mu);
      out = s.out.raw;
      err = s.err.raw;
    }
    std::fprintf(stderr, "==== output of %s (pid %d) ====\n", s.name.c_str(), static_cast<int>(s.pid));
    printTail("stdout", out);
    printTail("stderr", err);
  }
  // Killing first lets the pipes reach EOF. The wake byte then ends the loop, and the join happens
  // before any descriptor is closed.
  kill();
  if (s.wakeWrite >= 0) {
    ssize_t ignored = write(s.wakeWrite, "x", 1);
    (void)ignored;
  }
  if (s.io.joinable()) s.io.join();
  for (int* fd : {&s.out.fd, &s.err.fd, &s.pidfd, &s.wakeRead, &s.wakeWrite}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Waits up to `limit`. On timeout the child is killed and status stays empty. out gets the stdout
// lines, and err gets the stderr text or the start error.
RunResult run(const std::vector<std::string>& argv, const Env& env, Clock::duration limit) {
  RunResult result;
  Process p;
  if (!p.start(argv, env)) {
    result.err = p.startError();
    return result;
  }
  result.status = p.waitExit(deadlineIn(limit));
  if (!result.status) p.kill();
  result.out = p.lines();
  result.err = p.stderrText();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Peers

bool SrtListener::start(int port, const std::string& file, bool keepListening, Deadline ready) {
  port_ = port;
  file_ = file;
  std::vector<std::string> argv = {"gst-launch-1.0", "-e", "srtsrc",
                                   "uri=srt://127.0.0.1:" + std::to_string(port) + "?mode=listener",
                                   "wait-for-connection=true"};
  if (keepListening) argv.push_back("keep-listening=true");
  for (const char* a : {"!", "queue", "!", "filesink"}) argv.push_back(a);
  argv.push_back("location=" + file);
  if (!proc_.start(argv)) {
    ADD_FAILURE() << "SRT listener: " << proc_.startError();
    return false;
  }
  // gst-launch installs its SIGINT handler (which turns the signal into EOS) only after the
  // pipeline has reached PAUSED; it prints this line from its main loop, so from then on
  // stop() finishes the file instead of killing the tool.
  bool prerolled = proc_.waitLine(std::regex("^Pipeline is PREROLLED"), ready).has_value();
  for (;;) {
    // The listener is ready only once the PREROLLED line has been seen and the UDP port is bound.
    if (prerolled && udpPortBound(port)) return true;
    if (!prerolled || !proc_.running() || Clock::now() >= ready) {
      ADD_FAILURE() << "SRT listener on port " << port << " did not start listening:\n" << proc_.stdoutText()
                    << proc_.stderrText();
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// An exit already seen returns its status. Otherwise SIGINT lets the file be finished. When the
// deadline passes, the tool is killed and nothing is returned.
std::optional<int> SrtListener::stop(Deadline deadline) {
  if (proc_.pid() <= 0) return std::nullopt;
  if (auto st = proc_.exitStatus()) return st;
  proc_.signal(SIGINT);
  if (auto st = proc_.waitExit(deadline)) return st;
  proc_.kill();
  return std::nullopt;
}

bool SrtSource::start(int port, SourceSound sound, Deadline ready) {
  // -q silences gst-launch, so readiness is judged only by the bound port.
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "mpegtsmux", "name=m", "alignment=7", "!", "srtsink",
                                   "uri=srt://127.0.0.1:" + std::to_string(port) + "?mode=listener",
                                   "wait-for-connection=false", "sync=false"};
  if (video_ != SourceVideo::None) {
    const bool h265 = video_ == SourceVideo::H265;
    // The video branch encodes a 320x240 test picture at 25 frames/s, with the key-frame spacing
    // taken from keyFrames_.
    for (const std::string& a : std::vector<std::string>{"videotestsrc", "is-live=true", "!", "video/x-raw,width=320,height=240,framerate=25/1",
                          "!", h265 ? "x265enc" : "x264enc", "tune=zerolatency",
                          "key-int-max=" + std::to_string(keyFrames_), "bitrate=500", "!",
                          h265 ? "h265parse" : "h264parse", "!", "m."}) {
      argv.push_back(a);
    }
  }
  if (sound != SourceSound::None) {
    for (const char* a : {"audiotestsrc", "is-live=true", "!", "audioconvert", "!"}) argv.push_back(a);
    if (sound == SourceSound::Opus) {
      argv.push_back("opusenc");
    } else {
      // Any sound other than Opus becomes AAC.
      for (const char* a : {"avenc_aac", "!", "aacparse"}) argv.push_back(a);
    }
    for (const char* a : {"!", "m."}) argv.push_back(a);
  }
  if (!proc_.start(argv)) {
    ADD_FAILURE() << "SRT source: " << proc_.startError();
    return false;
  }
  for (;;) {
    if (udpPortBound(port)) return true;
    if (!proc_.running() || Clock::now() >= ready) {
      ADD_FAILURE() << "SRT source on port " << port << " did not start listening:\n" << proc_.stdoutText()
                    << proc_.stderrText();
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
}

namespace {

// ffprobe lists an MPEG-TS stream twice: inside its program and on its own. Asked with the
// section names printed, the program copies can be told apart and dropped; the rest is given
// without the section name, as csv=p=0 would print it.
std::vector<std::string> sectionLines(const RunResult& r) {
  std::vector<std::string> out;
  // A failed run, a timeout or a non-zero exit gives no lines.
  if (!r.status || *r.status != 0) return out;
  for (const auto& l : r.out) {
    std::size_t comma = l.find(',');
    // Lines without a comma are skipped along with the program copies.
    if (comma == std::string::npos || l.compare(0, comma, "program") == 0) continue;
    out.push_back(l.substr(comma + 1));
  }
  return out;
}

}  // namespace

// ffprobe is silenced with -v quiet and writes csv, and sectionLines then drops the program
// copies.
std::vector<std::string> probeFile(const std::string& file, std::string_view entries, Clock::duration limit) {
  return sectionLines(
      run({"ffprobe", "-v", "quiet", "-show_entries", std::string(entries), "-of", "csv", file}, {}, limit));
}

std::vector<std::string> probeSrtCaller(int port, Clock::duration limit, std::string_view entries) {
  return sectionLines(run({"ffprobe", "-v", "quiet", "-show_entries", std::string(entries), "-of", "csv", "-i",
                            "srt://127.0.0.1:" + std::to_string(port)},
                           {}, limit));
}

std::optional<ProcessResources> processResources(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // Counts entries of a /proc directory: open descriptors under fd and threads under task.
  const auto count = [](const std::string& dir) -> std::optional<std::size_t> {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      ++n;
    if (ec) return std::nullopt;
    return n;
  };
  const auto fds = count(proc + "/fd");
  const auto tasks = count(proc + "/task");
  if (!fds || !tasks) return std::nullopt;
  ProcessResources r{*fds, *tasks, 0};
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For a line such as "VmRSS:   1234 kB", stoull skips the leading spaces and stops at the
    // space before the unit, giving 1234.
    if (line.rfind("VmRSS:", 0) == 0) r.residentKb = std::stoull(line.substr(6));
  }
  // A process without a VmRSS line, or with zero resident memory, gives nothing.
  if (r.residentKb == 0) return std::nullopt;
  return r;
}

}  // namespace orvane::e2e

// ---------------------------------------------------------------------------------------------
// main of every e2e test binary

namespace {

// Runs after each test, on the thread that runs the tests.
class AfterEachTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    orvane::e2e::removeTestTemp();
    // The sandbox directories are mounted only inside the sandbox.
    if (orvane::e2e::inSandbox()) orvane::e2e::clearSandboxDirs();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as the build's test discovery does) needs no sandbox and may run
  // without root. Otherwise the namespaces must be entered now: they belong to the calling
  // thread, and no thread exists yet.
  // A test that cannot have its sandbox fails: it must not look skipped (the build's test
  // runner counts gtest's "skipped" marker as a skip), so no test runs at all.
  if (!GTEST_FLAG_GET(list_tests)) {
    if (auto why = orvane::e2e::enterSandbox()) {
      std::fprintf(stderr, "[  FAILED  ] e2e sandbox: %s\n", why->c_str());
      return 1;
    }
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new AfterEachTest);
  int rc = RUN_ALL_TESTS();
  // Removes a directory made outside any test, which no end-of-test listener has cleared.
  orvane::e2e::removeTestTemp();
  return rc;
}
