#pragma once
// The five regular expressions of the transmitter (control node, camera USB port, and the
// camera tool's format, size and rate lines), compiled once at program start and only read
// afterwards. Any thread may match (a compiled GRegex is immutable). Not on the media path.
//
// Syntax is the common leftmost-first Perl style with ASCII classes: \d is 0-9, \w is an ASCII
// letter, digit or underscore, \s is blank, tab, newline, carriage return or form feed, and "."
// is any byte but a newline. Texts are matched as bytes, so names that are not UTF-8 still match.
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::transmit {

class Pattern {
 public:
  // Group 0 is the whole match; a group that took no part in the match is nothing.
  using Groups = std::vector<std::optional<std::string>>;

  explicit Pattern(const char* source);
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The leftmost match in `text`, or nothing.
  std::optional<Groups> search(std::string_view text) const;

 private:
  GRegex* re_;  // owned for the life of the process
};

// Compiles the five patterns in the order reControlC, reUsbPort, reFmt, reSize, reFps; called
// at program start. Idempotent and thread-safe; the accessors below call it as well.
void compilePatterns();

// "^controlC(\d+)": an ALSA control node's file name; group 1 is the card number.
const Pattern& reControlC();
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
