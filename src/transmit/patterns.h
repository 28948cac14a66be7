#pragma once
// The five regular expressions of the transmitter (control node, camera USB port, and the
// camera tool's format, size and rate lines), compiled once at program start and only read
// afterwards. Any thread may match (a compiled GRegex is immutable). Not on the media path.
// The control-node pattern belongs to the shared sound-card resolution (common/soundcard.h).
#include "common/pattern.h"
#include "common/soundcard.h"  // reControlC()

namespace orvane::transmit {

using orvane::Pattern;
using orvane::reControlC;

// Compiles the five patterns in the order reControlC, reUsbPort, reFmt, reSize, reFps; called
// at program start. Idempotent and thread-safe; the accessors below call it as well.
void compilePatterns();

// "^(.*-usb-\d+:[\d.]+):": a camera's by-path link name; group 1 runs up to the USB port.
const Pattern& reUsbPort();
// `^\s*\[\d+\]:\s*'(\w+)'`: a format line of the camera tool; group 1 is the fourcc.
const Pattern& reFmt();
// `^\s*Size: Discrete (\d+x\d+)`: a discrete size line; group 1 is the size text.
const Pattern& reSize();
// `\((\d+)(?:\.(\d+))?\s*fps\)`: a frame-interval line; groups 1 and 2 are the rate's
// integer and fraction digits.
const Pattern& reFps();

}  // namespace orvane::transmit
