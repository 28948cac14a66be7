#pragma once
#include <string>

namespace orvane::rec {
// Rewraps one MPEG-TS segment into an MP4 with its index in front; the sub-command's exit status (0 or 1).
int runRemux(const std::string& src, const std::string& dst);
// Whether the bytes "Opus" occur in one read of up to 256 KiB from the start of the file.
bool tsHasOpus(const std::string& path);

// The remux sub-command runs alone in its process, on the main thread: no configuration, no
// GLib main loop, nothing on standard output, at most one line on standard error. What follows
// is its pure core, for the tests.

// The pipeline text: the source and the destination between the text's double quotes, escaped
// so that no path can change the text's structure (an ordinary path stands there unchanged);
// the Opus branch only when `withSound`.
std::string remuxDesc(const std::string& src, const std::string& dst, bool withSound);

// How the wait on the bus ended.
enum class RemuxEnd { Eos, Error, Timeout };

struct RemuxVerdict {
  int status = 1;
  std::string errText;  // what goes to standard error, newline included; empty for nothing
};

// The outcome of a run that ended so: `errorText` is the error message's text (for Error),
// `dstSize` the destination's size in bytes, -1 when its status cannot be read.
RemuxVerdict remuxVerdict(RemuxEnd end, const std::string& errorText, long long dstSize);
}  // namespace orvane::rec
