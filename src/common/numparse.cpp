#include "common/numparse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvane::num {

namespace {

constexpr uint64_t NegLimit = uint64_t{1} << 63;  // magnitude of INT64_MIN

// Splits an optional leading '+' or '-' off s.
bool takeSign(std::string_view& s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    return negative;
  }
  return false;
}

// The whole of s as an unsigned magnitude in the given base; nothing else may be in s
// (from_chars for unsigned types takes no sign and no blanks, so neither slips through).
std::optional<uint64_t> parseMagnitude(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> applySign(uint64_t magnitude, bool negative) {
  if (negative) {
    if (magnitude > NegLimit) return std::nullopt;
    if (magnitude == NegLimit) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a well-formed decimal text that from_chars found out of range: true when the value is
// too small to represent (it then reads as zero), false when it is too large.
bool tooSmall(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);

  // Decimal exponent of the first non-zero digit.
  int64_t lead = 0;
  if (const size_t nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
    lead = static_cast<int64_t>(whole.size() - 1 - nz);
  } else if (const size_t fz = fraction.find_first_not_of('0'); fz != std::string_view::npos) {
    lead = -static_cast<int64_t>(fz + 1);
  } else {
    return true;  // all zeros
  }

  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view text = s.substr(e + 1);
    const bool negative = takeSign(text);
    const auto magnitude = parseMagnitude(text, 10);
    // An exponent this far out decides alone, whatever the mantissa.
    if (!magnitude || *magnitude > (uint64_t{1} << 62)) return negative;
    exponent = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
  }
  return lead + exponent < 0;
}

}  // namespace

std::optional<int64_t> parseDecimalInt64(std::string_view s) {
  const bool negative = takeSign(s);
  const auto magnitude = parseMagnitude(s, 10);
  if (!magnitude) return std::nullopt;
  return applySign(*magnitude, negative);
}

std::optional<int64_t> parseIntWithBase(std::string_view s) {
  const bool negative = takeSign(s);
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        s.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        s.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        s.remove_prefix(2);
        break;
      default:
        base = 8;
        s.remove_prefix(1);
        break;
    }
  }
  const auto magnitude = parseMagnitude(s, base);
  if (!magnitude) return std::nullopt;
  return applySign(*magnitude, negative);
}

std::optional<double> parseNumber(std::string_view s) {
  const bool negative = takeSign(s);
  const double sign = negative ? -1.0 : 1.0;
  if (equalsLower(s, "inf") || equalsLower(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equalsLower(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // From here only digits, one point and an exponent; from_chars would also take its own
  // '-', "nan(...)" and the words above, which the checks before it keep out.
  if (s.empty() || !(isDigit(s.front()) || s.front() == '.')) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (!tooSmall(s)) return std::nullopt;
    v = 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<int64_t> truncToInt64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // 2^63 is exact as a double; every double below it and at or above -2^63 converts.
  constexpr double Limit = 9223372036854775808.0;
  if (t >= Limit || t < -Limit) return std::nullopt;
  return static_cast<int64_t>(t);
}

double roundHalfAway(double v) { return std::round(v); }

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace orvane::num
