#pragma once
// The transmitter's side of the file exchange with the outside controllers: where the exchange
// directory lies, its creation, the paths of a channel's four files (telemetry, bit-rate target,
// microphone gain, virtual framing), bounded reads of the files the controllers write, the
// atomic replacement of the telemetry file, its JSON form, and the pure conversions of the
// target, gain and framing texts into what the pipeline is given.
// Called from the supervisor thread only (once at start, then every 250 ms, and at the stop).
// Not on the media path: each control tick costs one small write, one rename and a few small
// reads on a memory file system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/files.h"
#include "eptz/crop.h"

namespace orvane::transmit {

// ZELV_ABR_DIR when set and not empty, else DefaultAbrDir; the environment is read at each call.
inline constexpr const char* DefaultAbrDir = "/dev/shm/zelv-transmit";
std::string abrDir();

// The four files of one channel. All empty means the exchange is off.
struct ExchangePaths {
  std::string stat, target, gain, ptz;
};

// Lexical path cleaning (shared with the recorder).
using orvane::cleanPath;

// Creates `dir` with its missing parents (mode 0777 before the file-creation mask) and returns
// the channel's paths. Refused, with the reason as text: a channel name that is not a plain
// file name (empty, containing "/" or a NUL byte, "." or ".."), a directory that cannot be
// made, and an existing path that is not a real directory (a symbolic link is refused even
// when it leads to one); its owner does not matter, since the directory is shared with the
// controllers and the other transmitters. The directory is
// cleaned lexically before it is made, so the paths and the directory always agree.
std::variant<ExchangePaths, std::string> setupExchange(const std::string& dir, const std::string& chan);

// Bounded reads of the files the controllers write (shared with the recorder).
using orvane::readSmallFile;

// Replaces `statPath` with `bytes` in one step: removes a stale statPath + ".tmp", creates it
// anew (O_EXCL, no symbolic link followed, mode 0644 before the mask), writes everything and
// renames it onto statPath. Returns the error text, or nothing on success; a failed rename is a
// failed write (the temporary file is then removed).
std::optional<std::string> writeTelemetryFile(const std::string& statPath, std::string_view bytes);

// Clean stop: removes stat, target and stat + ".tmp", in that order, ignoring failures. The
// gain and framing files belong to the controllers and stay. Does nothing for empty paths.
void removeExchangeFiles(const ExchangePaths& p);

// One telemetry sample, already measured; the encoding applies the published number forms.
struct Telemetry {
  std::string capture;
  int64_t curKbps = 0;
  double dropped = 0, nack = 0, retrans = 0, rttMs = 0;  // raw statistics fields
  double encKbps = 0, wireKbps = 0, peerDownS = 0;       // unrounded rates and silence
  int64_t maxKbps = 0, minKbps = 0;
  std::string streamid;
  double ts = 0;
  double weight = 0;
};

// The compact JSON object with its 14 keys in ascending order, without line end. Counters are
// truncated toward zero (a value that has no 64-bit integer form counts as 0); rates and the
// silence are rounded to whole numbers, halves away from zero; the round-trip time to two
// decimals. Nothing when a published number is not finite (a Weight of inf or NaN, say).
std::optional<std::string> encodeTelemetry(const Telemetry& t);

// Why encodeTelemetry refuses the sample: "<key>=<value>" of the first published number (in key
// order, as it would be published) that is not finite, e.g. "rtt_ms=inf"; "" when none.
std::string nonFiniteTelemetry(const Telemetry& t);

// The target bit rate within floor and ceiling, the ceiling applied last so that it wins when
// floor > ceiling. The target is truncated toward zero; NaN and -inf give the floor, +inf the
// ceiling, a value beyond the 64-bit range the floor or ceiling by its sign.
int64_t clampTarget(double target, int64_t floor, int64_t ceiling);

// The target file's text: blanks around it ignored, then one decimal number (point only,
// optional sign and exponent; "inf" and "nan" are numbers here and clampTarget bounds them).
std::optional<double> parseTargetText(std::string_view text);

// The gain file's text (dB): as the target, but a value that is not finite is refused.
std::optional<double> parseGainText(std::string_view text);

// The amplitude factor 10^(dB/20), limited to the volume element's range 0..10 (a value
// outside would be refused by the element and leave the old gain in place). NaN gives 1.
inline constexpr double VolumeMax = 10.0;
double gainFactor(double db);

// The gain that the factor of gainFactor(db) really applies, in dB: `db` itself unless the
// factor was limited to VolumeMax (then 20 dB). A factor that underflows to 0 keeps `db`,
// since no finite dB value names silence.
double appliedGainDb(double db);

// "gain micro %.1f dB appliqué à chaud" of appliedGainDb(db).
std::string gainLine(double db);

// Pan, tilt and zoom as read from the framing file (not limited).
struct Ptz {
  double pan = 0, tilt = 0, zoom = 0;
};

// The framing file's text (blanks around it already trimmed): three numbers on one line,
// separated by one or more spaces or tabs; each may carry a sign, a fraction and an exponent;
// what follows the third number is ignored, and the third number ends where a number can no
// longer go on ("3abc" reads 3). Nothing for fewer than three numbers, other separators (commas,
// line ends), or a value that is not finite.
std::optional<Ptz> parsePtzText(std::string_view trimmed);

// eptz::Crop for the capture size, but never a window below 2 x 2 pixels when the capture is
// at least that large (an empty window would stop the crop element from negotiating); margins
// stay >= 0 with l + r = cw - w and t + b = ch - h.
eptz::Margins framingMargins(int64_t cw, int64_t ch, const Ptz& p);

// "cadrage virtuel %dx%d+%d+%d (pan %.0f tilt %.0f zoom %.0f)": window size, left and top
// margins, and pan, tilt, zoom as read.
std::string framingLine(int64_t cw, int64_t ch, const eptz::Margins& m, const Ptz& p);

}  // namespace orvane::transmit
