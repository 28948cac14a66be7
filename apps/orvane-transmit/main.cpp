// orvane-transmit: one USB camera, hardware H.264, MPEG-TS over SRT to the control room and to
// the local monitor listener.
#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>

#include "common/exit.h"
#include "common/allocator.h"
#include "common/signals.h"
#include "transmit/audio.h"
#include "transmit/channel.h"
#include "transmit/startup.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the supervisor's signalfd ever sees them.
  orvane::prepareSignals();
  orvane::limitMallocArenas();
  orvane::transmit::compilePatterns();
  orvane::transmit::Config cfg = orvane::transmit::settleConfig(argc, argv);
  gst_init(nullptr, nullptr);
  auto channel = orvane::transmit::NewChannel(cfg);
  channel->Run();
  // Bus and main-loop threads may still run: end with the designed status regardless.
  orvane::exitProcess(0);
}
