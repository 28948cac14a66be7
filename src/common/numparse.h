#pragma once
// Locale-independent number conversions for configuration values, option values and the
// small exchange files. Pure; any thread.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace orvane::num {

// Decimal digits with an optional leading '+' or '-', nothing else, within int64.
std::optional<int64_t> parseDecimalInt64(std::string_view s);

// Like parseDecimalInt64, but also accepts the base prefixes "0x"/"0X" (hex), "0o"/"0O" or a
// plain leading "0" (octal) and "0b"/"0B" (binary) after the optional sign. Used for
// command-line integer options.
std::optional<int64_t> parseIntWithBase(std::string_view s);

// A 64-bit float in decimal notation: optional sign, digits with optional fraction (a decimal
// point, never a comma), optional exponent; also "inf", "infinity" and "nan" in any letter
// case, with optional sign. Nothing else (no blanks, no hex floats, not empty).
std::optional<double> parseNumber(std::string_view s);

// Truncates toward zero when the result fits in int64; nullopt for NaN, infinities and
// out-of-range values (never undefined behaviour).
std::optional<int64_t> truncToInt64(double v);

// Rounds to the nearest whole number, halves away from zero (as a double).
double roundHalfAway(double v);

// `v` held within the range of the integer type T (for example a GObject property's gint).
template <typename T>
T clampTo(int64_t v) {
  constexpr auto lo = static_cast<int64_t>(std::numeric_limits<T>::min());
  constexpr auto hi = static_cast<int64_t>(std::numeric_limits<T>::max());
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// ASCII white space: blank, tab, newline, vertical tab, form feed, carriage return.
bool isBlank(char c);
std::string_view trimBlanks(std::string_view s);

}  // namespace orvane::num
