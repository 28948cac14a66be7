#pragma once
// One failure report handed from a bus watcher thread to its supervisor, tagged with the
// generation of the pipeline whose bus reported, so that reports of a replaced pipeline are
// recognised and dropped. Copied through a ReportQueue; no locking of its own.
#include <cstdint>
#include <string>

namespace orvane {

struct busEvent {
  int64_t gen = 0;
  std::string msg;
};

}  // namespace orvane
