#pragma once
// The transmitter's start-up up to a settled configuration: options, the configuration file,
// the required settings, the values bound for the pipeline text and the default channel name.
// Main thread, once, before GStreamer or any other thread starts; ends the process (status 0
// for the help, 2 for any refusal) instead of returning when the start cannot go on.
#include "transmit/config.h"

namespace orvane::transmit {

// Returns the configuration the channel runs with; writes the reason to standard error and
// exits with status 2 (0 after the help) when there is none.
Config settleConfig(int argc, char** argv);

}  // namespace orvane::transmit
