#pragma once
// The channel supervisor: owns the transmitter's only pipeline, starts it, counts the encoded
// frames, listens to its bus, tears it down and rebuilds it, and stops cleanly on SIGTERM or
// SIGINT. Run() is the main thread of the process; every other activity of the transmitter is
// called from its loop. The frame counters are the only state touched by another thread (the
// encoder's streaming thread, through countFrame: three atomic operations per frame).
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/busevent.h"
#include "common/buswatch.h"
#include "common/gst_ptr.h"
#include "common/queue.h"
#include "transmit/config.h"
#include "transmit/livecrop.h"

namespace orvane::transmit {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;  // a zero (default) time point means "not set"

using BusQueue = ReportQueue<busEvent>;

inline constexpr size_t busQueueCapacity = 8;
inline constexpr std::chrono::milliseconds watchdogPeriod{1000};
inline constexpr std::chrono::milliseconds abrPeriod{250};
inline constexpr std::chrono::seconds refusedAudioProbeEvery{10};

struct Channel {
  explicit Channel(const Config& c);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Runs until SIGTERM or SIGINT, stops cleanly and returns.
  void Run();

  void ensureRunning(BusQueue& busErr);
  void teardown();
  void rebuild(const std::string& why);
  void watchdogTick(BusQueue& busErr);

  // Rate-control exchange, live gain and framing (250 ms tick), exchange set-up and clean-up.
  void setupExchange();
  void abrTick();
  void gainTick();
  void ptzTick();
  void abrCleanup();

  // How long the receiver has been silent when that is at least PeerTimeout, else zero.
  std::chrono::nanoseconds peerDownFor() const;
  // The control-room sink's statistics structure, or nothing.
  StructurePtr srtStats() const;

  Config cfg;
  ElementPtr pipe;
  ElementPtr venc;
  ElementPtr srt;
  ElementPtr again;
  std::unique_ptr<LiveCrop> crop;  // the virtual framing's window, with ePTZ only
  std::unique_ptr<BusWatcher> busCancel;
  int64_t gen = 0;
  // Written by the encoder's streaming thread.
  std::atomic<int64_t> totalFrames{0};
  std::atomic<int64_t> totalBytes{0};
  // Monotonic-clock nanoseconds of the last encoded frame: a wall-clock step can neither fake
  // nor hide a stall.
  std::atomic<int64_t> lastFrameNs{0};
  TimePoint startedAt{};
  TimePoint notBefore{};
  int64_t rebuilds = 0;
  std::string audioDev;
  int64_t logFrames = 0;
  int64_t logBytes = 0;
  int64_t curBitrate = 0;
  TimePoint abrLastAt{};
  int64_t abrLastEnc = 0;
  int64_t abrLastWire = 0;
  TimePoint wireOkAt{};
  std::string statPath;
  std::string capNote;
  std::string targetPath;
  std::string gainPath;
  double curGainDb = 0;
  std::string ptzPath;
  std::string curPtz;
  TimePoint ptzLogAt{};
  bool eptzOff = false;
  bool statWriteFailed = false;
  TimePoint procStart{};
  // The sound device whose attempt the pipeline refused last; its resolving again is no news,
  // but it is probed every refusedAudioProbeEvery in case it has become free.
  std::string refusedAudio;
  TimePoint refusedProbeAt{};
};

std::unique_ptr<Channel> NewChannel(const Config& cfg);

// Monotonic clock reading in nanoseconds, the unit of lastFrameNs: now, or of a time point.
int64_t monotonicNs();
int64_t monotonicNs(TimePoint t);

// Whether the file-system entry exists (its status can be read): the camera's presence.
bool pathExists(const std::string& path);

}  // namespace orvane::transmit
