/*
 * Compiles the camera patterns once, under a once flag, into heap objects kept for the program's
 * life; each accessor runs that compilation before dereferencing its pointer, so whichever
 * accessor is called first compiles them all.
 */
#include "transmit/patterns.h"

#include <mutex>

namespace orvane::transmit {

namespace {

const Pattern* gUsbPort = nullptr;
const Pattern* gFmt = nullptr;
const Pattern* gSize = nullptr;
const Pattern* gFps = nullptr;
std::once_flag gOnce;

}  // namespace

void compilePatterns() {
  // Threads calling at the same time wait here until the first has stored all four pointers, so no
  // accessor reads one still null.
  std::call_once(gOnce, [] {
    reControlC();  // the sound-card pattern comes first
    gUsbPort = new Pattern(R"(^(.*-usb-\d+:[\d.]+):)");
    gFmt = new Pattern(R"(^\s*\[\d+\]:\s*'(\w+)')");
    gSize = new Pattern(R"(^\s*Size: Discrete (\d+x\d+))");
    gFps = new Pattern(R"(\((\d+)(?:\.(\d+))?\s*fps\))");
  });
}

const Pattern& reUsbPort() {
  compilePatterns();
  return *gUsbPort;
}
const Pattern& reFmt() {
  compilePatterns();
  return *gFmt;
}
const Pattern& reSize() {
  compilePatterns();
  return *gSize;
}
const Pattern& reFps() {
  compilePatterns();
  return *gFps;
}

}  // namespace orvane::transmit
