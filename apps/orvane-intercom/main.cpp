// orvane-intercom: USB duplex headset and push-to-talk talk-back to the control room.
#include "common/allocator.h"
#include "common/signals.h"
#include "intercom/supervisor.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the supervisor's signalfd ever sees them.
  orvane::prepareSignals();
  orvane::limitMallocArenas();
  orvane::intercom::intercomMain(argc, argv);
}
