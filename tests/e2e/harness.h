#pragma once
// End-to-end test harness: runs the real programs on stand-in devices against real peers.
// Owns the test process's sandbox (private mount and network namespaces, entered by the harness's
// main before any thread starts), the stand-in GStreamer environment handed to children, the
// device files under the sandbox's tmpfs directories, child processes with captured output, and
// the peers (SRT listener, ffprobe). Called from the test's thread; each Process has one I/O
// thread of its own that reads the child's output and reaps it. Not on any media path.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::e2e {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The moment `d` from now.
Deadline deadlineIn(Clock::duration d);

// A pattern for waitLine and the line counts (ECMAScript syntax).
inline std::regex re(const std::string& s) { return std::regex(s); }

// ---------------------------------------------------------------------------------------------
// Paths of this build.

const std::string& buildDir();   // the CMake binary directory (the programs live here)
const std::string& sourceDir();  // the source tree
std::string programPath(std::string_view name);  // buildDir() + "/" + name, e.g. "orvane-transmit"

// ---------------------------------------------------------------------------------------------
// Sandbox. The harness's main calls enterSandbox() before any test runs (and before any thread
// exists, since namespaces belong to the calling thread only); a failure fails every test.

// The directories that get a fresh tmpfs: /dev/v4l, /dev/snd, /dev/shm/zelv-transmit,
// /dev/shm/zelv-orvane, /etc/zelv-transmit, /var/lib/zelv-orvane, /dev/input.
const std::vector<std::string>& sandboxDirs();

// Private mount and network namespaces, loopback up, tmpfs over sandboxDirs(). An error text
// when any step fails (typically: not root).
std::optional<std::string> enterSandbox();
bool inSandbox();

// Empties every sandbox directory and gives it back to root with mode 0755, as mounted (the
// harness does it after each test).
void clearSandboxDirs();

// A directory of the running test, created on first call and removed when the test ends.
const std::string& tempDir();

// A UDP port on 127.0.0.1 that was free a moment ago (bound to port 0 and read back); 0 on failure.
int freePort();

// Whether something has bound UDP `port` (on any address) in this network namespace.
bool udpPortBound(int port);

// ---------------------------------------------------------------------------------------------
// Small file helpers. They return false (with a test failure saying why) when they cannot act.

bool writeFile(const std::string& path, std::string_view text);        // creates parent dirs
bool writeFileAtomic(const std::string& path, std::string_view text);  // temp file + rename
std::optional<std::string> readFile(const std::string& path);
bool removeFile(const std::string& path);  // true also when it did not exist

// Regular file size, or nothing when absent.
std::optional<std::uintmax_t> fileSize(const std::string& path);
// Polls (every 50 ms) until `path` holds at least `minBytes`; false at the deadline.
bool waitFileSize(const std::string& path, std::uintmax_t minBytes, Deadline deadline);

// Names of the entries of `dir` that end in `suffix` (e.g. ".ts"), sorted; none when `dir`
// cannot be read.
std::vector<std::string> namesEndingIn(const std::string& dir, std::string_view suffix);

// ---------------------------------------------------------------------------------------------
// Stand-in devices (inside the sandbox's tmpfs directories). Controls: tests/standins/README.md.

// A camera node: a regular file at `path` (parents created); `<path>.formats` holds
// `formatsText` (what the stand-in v4l2-ctl prints) when it is not empty.
bool makeCamera(const std::string& path, std::string_view formatsText = "");
bool removeCamera(const std::string& path);                // unplugs the node; controls stay
bool freezeCamera(const std::string& path, bool frozen);   // <path>.freeze: no more frames
bool errorCamera(const std::string& path);                 // <path>.error: one bus ERROR
// <path>.mode for the stand-in v4l2-ctl: "fail", "hang", or "" for normal.
bool cameraToolMode(const std::string& path, std::string_view mode);
// The arguments the stand-in v4l2-ctl was given for this device, one call per line.
std::vector<std::string> cameraToolCalls(const std::string& path);

// Card `cardNumber`: /dev/snd/controlC<N> (a regular file) and, for each non-empty name, the
// links /dev/snd/by-path/<byPathName> and /dev/snd/by-id/<byIdName> -> ../controlC<N>.
bool makeSoundCard(std::string_view byPathName, std::string_view byIdName, int cardNumber);
// Removes controlC<N> and every by-path/by-id link that leads to it.
bool removeSoundCard(int cardNumber);
// Adds or removes `device` (e.g. "hw:2,0") in /dev/snd/standin-refuse.
bool refuseSound(std::string_view device, bool refuse);
// The PCM nodes of card `cardNumber`: /dev/snd/pcmC<N>D0c (capture) and /dev/snd/pcmC<N>D0p
// (playback), each when asked for (regular files).
bool makePcmNodes(int cardNumber, bool capture, bool playback);
// Starts /dev/snd/standin-played empty: from then on every stand-in alsasink appends its device
// to it at its first rendered buffer. The devices listed so far, one per line.
bool startPlayedList();
std::vector<std::string> playedDevices();

// An input device node (evdev or hidraw) played by a pseudo-terminal in raw mode: `link` (made
// with its parents, e.g. under /dev/input/by-id) points at the terminal's slave side. What the
// test sends is read by the program; what the program writes (LED reports) is collected by a
// thread of the node's own. The link and the terminal go with the object.
class InputNode {
 public:
  InputNode() = default;
  ~InputNode();
  InputNode(const InputNode&) = delete;
  InputNode& operator=(const InputNode&) = delete;

  bool open(const std::string& link);
  // Writes `bytes` and waits (up to 10 s) until the program has read them all.
  bool send(std::string_view bytes);
  // Everything the program wrote so far.
  std::string received() const;
  // The offset just past the first occurrence of `bytes` at or after `from`, waiting until the
  // deadline; nothing when it did not come.
  std::optional<std::size_t> waitReceived(std::string_view bytes, Deadline deadline, std::size_t from = 0) const;

 private:
  struct State;
  std::shared_ptr<State> st_;
  std::string link_;
};

// A 24-byte evdev record (64-bit Linux layout, zero time stamp).
std::string evdevRecord(std::uint16_t type, std::uint16_t code, std::int32_t value);

// Stand-in amixer (tests/standins/bin/amixer): the level of `control` on card `card` (a control
// exists once set), its switch, its failure mode ("fail", "failset", "hang" or "" for all
// controls), and the argument lines of every run.
bool setMixerLevel(int card, std::string_view control, int percent);
std::optional<int> mixerLevel(int card, std::string_view control);
std::optional<std::string> mixerSwitch(int card, std::string_view control);  // "on" or "off"
bool mixerMode(std::string_view mode);
std::vector<std::string> mixerCalls();

// ---------------------------------------------------------------------------------------------
// Environment for children: changes applied to this process's environment; a name mapped to
// nothing is removed.
using Env = std::map<std::string, std::optional<std::string>>;

// Which stand-in hardware encoders the stand-in plugin registers.
enum class Encoders { Both, LowPowerOnly, None };
std::string_view encodersName(Encoders e);  // "both", "vah264lpenc", "none"

std::string standinPluginPath();  // buildDir()/standins/plugins/libgstorvanestandins.so
bool standinPluginBuilt();

// A private GStreamer plugin directory: links to every system plugin except the real
// video4linux2, alsa and va ones, plus the stand-in plugin; one registry file per encoder
// variant (the registry caches what a plugin registered, so variants must not share one).
// Removed with the object.
class StandinEnv {
 public:
  StandinEnv();
  ~StandinEnv();
  StandinEnv(const StandinEnv&) = delete;
  StandinEnv& operator=(const StandinEnv&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& pluginDir() const { return pluginDir_; }
  std::string registryPath(Encoders e) const;

  // GST_PLUGIN_SYSTEM_PATH_1_0, GST_PLUGIN_PATH (empty), GST_REGISTRY_1_0,
  // ORVANE_STANDIN_ENCODERS (unset for Both) and PATH with the stand-in tools first.
  Env env(Encoders e = Encoders::Both) const;

 private:
  std::string root_;
  std::string pluginDir_;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Child processes.

// Removes terminal colour sequences (ESC '[' ... final byte) from a log line.
std::string stripColor(std::string_view line);

struct Line {
  std::size_t index = 0;  // position in the stream's lines, for a later waitLine(..., index + 1)
  std::string raw;        // as written, colours included
  std::string text;       // colours stripped; what waitLine matches
};

// One child with stdout and stderr captured line by line, in its own process group. The
// destructor kills the whole group (SIGKILL) and reaps it; when the test has failed it also
// prints the tail of the child's output.
class Process {
 public:
  Process();
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv (argv[0] without a slash is looked up in the child's PATH) with this process's
  // environment changed by `env`, in `cwd` when not empty, stdin on /dev/null. False (see
  // startError()) when it cannot start; a Process starts once.
  bool start(const std::vector<std::string>& argv, const Env& env = {}, const std::string& cwd = {});
  const std::string& startError() const { return startError_; }
  pid_t pid() const;

  // First stdout (or stderr) line from index `from` whose colour-stripped text matches `re`
  // (std::regex_search); nothing at the deadline or once the stream has ended without one.
  std::optional<Line> waitLine(const std::regex& re, Deadline deadline, std::size_t from = 0) const;
  std::optional<Line> waitErrLine(const std::regex& re, Deadline deadline, std::size_t from = 0) const;

  std::vector<std::string> lines() const;     // stdout lines so far, raw
  std::vector<std::string> errLines() const;  // stderr lines so far, raw
  std::size_t lineCount() const;
  std::string stdoutText() const;
  std::string stderrText() const;

  bool signal(int sig) const;  // false when not running
  bool running() const;
  // Exit status, or minus the signal number that ended it; nothing while running at the deadline.
  std::optional<int> waitExit(Deadline deadline) const;
  std::optional<int> exitStatus() const;  // without waiting
  // SIGKILL to the group, reaped; the exit status afterwards (nothing if it never started).
  std::optional<int> kill();

 private:
  struct State;
  std::shared_ptr<State> st_;
  std::string startError_;
};

// Runs argv to its end (killed at `limit`) and collects what it printed.
struct RunResult {
  std::optional<int> status;  // nothing: could not start or ran past the limit
  std::vector<std::string> out;
  std::string err;
};
RunResult run(const std::vector<std::string>& argv, const Env& env = {},
              Clock::duration limit = std::chrono::seconds(60));

// ---------------------------------------------------------------------------------------------
// Peers.

// The control room: gst-launch-1.0 -e with srtsrc as a listener on 127.0.0.1:<port> writing what
// arrives to a file. Runs with the plain system environment (real plugins only).
class SrtListener {
 public:
  SrtListener() = default;
  // True once the listener's UDP port is bound and the tool has reached PAUSED (from then on
  // SIGINT ends it cleanly), before `ready`.
  bool start(int port, const std::string& file, bool keepListening = false,
             Deadline ready = deadlineIn(std::chrono::seconds(20)));
  // SIGINT (with -e the file is finished properly) and wait; killed at the deadline.
  std::optional<int> stop(Deadline deadline = deadlineIn(std::chrono::seconds(20)));
  // Waits for it to end by itself (the caller left and the stream ended).
  std::optional<int> waitExit(Deadline deadline) { return proc_.waitExit(deadline); }

  int port() const { return port_; }
  const std::string& file() const { return file_; }
  Process& process() { return proc_; }

 private:
  Process proc_;
  int port_ = 0;
  std::string file_;
};

// A transmitter's local monitor listener played by gst-launch-1.0: a live test picture (25 fps;
// H.264 by default, H.265 or none) with a key frame every `keyFrames` pictures (25: every
// second), with Opus, AAC or no sound, multiplexed into MPEG-TS and offered by an SRT listener on
// 127.0.0.1:<port>. Runs with the plain system environment.
enum class SourceSound { Opus, Aac, None };
enum class SourceVideo { H264, H265, None };
class SrtSource {
 public:
  // True once the listener's UDP port is bound, before `ready`.
  bool start(int port, SourceSound sound = SourceSound::Opus,
             Deadline ready = deadlineIn(std::chrono::seconds(20)));
  // The picture of the next start.
  SrtSource& video(SourceVideo v, int keyFrames = 25) {
    video_ = v;
    keyFrames_ = keyFrames;
    return *this;
  }
  // Kills it (the stream vanishes as when a transmitter dies).
  void stop() { proc_.kill(); }
  Process& process() { return proc_; }

 private:
  Process proc_;
  SourceVideo video_ = SourceVideo::H264;
  int keyFrames_ = 25;
};

// ffprobe -v quiet -show_entries <entries> on <file>: one line per stream (then format) as
// csv=p=0 prints it, e.g. "h264,1280,720", without the copies an MPEG-TS program section
// repeats; empty when ffprobe fails or runs past `limit`.
std::vector<std::string> probeFile(const std::string& file,
                                   std::string_view entries = "stream=codec_name,width,height",
                                   Clock::duration limit = std::chrono::seconds(30));

// The same as an SRT caller of srt://127.0.0.1:<port> (a transmitter's monitor listener), under
// a time limit; empty when nothing could be read.
std::vector<std::string> probeSrtCaller(int port, Clock::duration limit = std::chrono::seconds(20),
                                        std::string_view entries = "stream=codec_name,width,height");

// ---------------------------------------------------------------------------------------------
// Resources of a running process, for checks that they stay flat.

struct ProcessResources {
  std::size_t descriptors = 0;  // entries of /proc/<pid>/fd
  std::size_t threads = 0;      // entries of /proc/<pid>/task
  std::uint64_t residentKb = 0; // VmRSS
};
// Nothing when the process is gone.
std::optional<ProcessResources> processResources(pid_t pid);

}  // namespace orvane::e2e
