#pragma once
// The transmitter's configuration record, its defaults, the KEY=VALUE file reader and the
// key table. Settled once on the main thread at start; each start attempt works on a copy.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvane {
class OptionSet;
}

namespace orvane::transmit {

// The default control-room host name of this site.
inline constexpr const char* DefaultHost = "regie.local";

struct Config {
  std::string Device;
  std::string Host = DefaultHost;
  int64_t Port = 8890;
  std::string StreamID;
  int64_t Bitrate = 6000;        // kb/s; also the rate-control ceiling
  int64_t Width = 1920;
  int64_t Height = 1080;
  int64_t FPS = 30;
  int64_t GOP = 15;
  int64_t Latency = 200;         // ms
  std::string Format;            // forced capture fourcc, empty = from the camera's offer
  std::string Audio = "auto";
  std::string AudioCodec = "opus";
  int64_t AudioBitrate = 128;    // kb/s
  double AudioGainDb = 0;
  int64_t CPBSize = 0;           // kbit, 0 = encoder's own
  int64_t MuxLatency = 5000;     // ms
  int64_t StallTimeout = 5;      // s
  int64_t StartTimeout = 20;     // s
  int64_t RebuildDelay = 3;      // s
  int64_t StatsInterval = 30;    // s, 0 = no status line
  int64_t PeerTimeout = 20;      // s
  std::string Chan;
  int64_t BitrateMin = 800;      // kb/s
  double Weight = 1;
  int64_t MonitorPort = 0;       // >0 that port, <0 none, 0 = from the channel name
  bool Eptz = false;
  int64_t CaptureWidth = 0;
  int64_t CaptureHeight = 0;
  double PtzPan = 0;
  double PtzTilt = 0;
  double PtzZoom = 0;
  // Filled per build only (in the start attempt's private copy).
  int64_t CapW = 0;
  int64_t CapH = 0;
  int64_t CapFPS = 0;

  // Reads the KEY=VALUE file, applying keys line by line; the error text, or nothing.
  std::optional<std::string> LoadEnvFile(const std::string& path);
  // Applies one key (already trimmed and lower-cased); the conversion error, or nothing.
  // Unknown keys are ignored.
  std::optional<std::string> set(const std::string& key, const std::string& value);

  // Capture width and height for a build (CapW/CapH, else the framing capture size when Eptz,
  // else the output size).
  std::pair<int64_t, int64_t> captureSize() const;
  // Local monitor listener port; 0 = no monitor leg.
  int64_t monitorPort() const;
};

Config Defaults();

// Binds the 24 command-line options to `cfg` and the configuration path, in their order.
void registerOptions(OptionSet& opts, Config& cfg, std::string& configPath);

// Values that enter the pipeline text verbatim must not be able to change its structure:
// returns a message naming the offending key, or nothing when every value is acceptable.
std::optional<std::string> checkPipelineValues(const Config& cfg);

// The channel name derived from the configuration path: its last element without extension.
std::string chanFromConfigPath(const std::string& path);

}  // namespace orvane::transmit
