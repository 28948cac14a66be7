#pragma once
// The recorder's inputs: its KEY=VALUE configuration file, the recording requests that the
// recording controller leaves as <channel>.rec files in the state directory, and the local
// monitor port of a channel. The parsers are pure; loadConfig and wantedModes read the files.
// Called by the supervisor thread once a second; a few small reads, never on the media path.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::rec {

inline constexpr const char* DefaultConfigPath = "/etc/zelv-rec.env";
// The recorder's own run-time directory: requests in, state.json out.
inline constexpr const char* StateDir = "/dev/shm/zelv-orvane/rec";

struct Config {
  std::string Dir = "/var/lib/zelv-orvane/recordings";
  int64_t SegmentSeconds = 120;
  double StopFreeGb = 8;
  int64_t Latency = 50;
};

// The configuration from the file's text: the last value of each key, when it passes its test.
// A SEGMENT_SECONDS whose nanoseconds would not fit the segmenter's unsigned 64-bit duration
// keeps the default too.
Config parseConfig(std::string_view text);
// Reads the file (bounded, regular files only; a missing one gives the defaults). Never fails.
Config loadConfig(const std::string& path);

struct RecWant {
  std::string Mode;
  bool Audio = true;
  std::string Take;
};

// One request file's content: a mode word, or one JSON object with "mode", "audio" and "take"
// (member names matched without regard to case; members count in turn, the last one wins, null
// leaves the field as it was). Nothing when the content does not decode or the mode is neither
// "project" nor "coupure".
std::optional<RecWant> parseRequest(std::string_view content);

// The channel named by a request file name (one trailing ".rec" removed); nothing for names
// that are not request files.
std::optional<std::string> channelOfRequestFile(std::string_view fileName);

// Every accepted request in `dir` (regular files only, no links followed, bounded reads),
// by channel name. A missing or unusable directory gives none.
std::map<std::string, RecWant> wantedModes(const std::string& dir = StateDir);

// 9000 plus the number in "cam<N>" or "<N>"; 0 when the name gives no port number (no number,
// not above 0, or beyond the largest port).
int64_t localPortOf(std::string_view chan);

// Whether `dir` is a real directory (not a link) owned by this user or root: only then does
// the recorder read requests from it or publish its state there.
bool stateDirUsable(const std::string& dir);

}  // namespace orvane::rec
