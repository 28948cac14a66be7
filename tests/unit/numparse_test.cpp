/*
 * Tests the strict number parsers and their helpers. parseDecimalInt64 takes an optional sign and
 * decimal digits. parseIntWithBase also takes the 0x, 0o and 0b prefixes and a leading 0 for
 * octal. parseNumber reads decimal floating text plus inf, infinity and nan in any case. All three
 * refuse surrounding blanks, separators and overflowing values by returning nullopt. Further
 * tables cover truncation to int64, rounding halves away from zero and trimming of ASCII blanks.
 */
#include "common/numparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using orvane::num::parseDecimalInt64;
using orvane::num::parseIntWithBase;
using orvane::num::parseNumber;

// The bounds of int64_t, used as expected values at the edges of the range.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// An empty want means the input must be refused.
struct IntCase {
  const char* in;
  std::optional<int64_t> want;
};

// Leading zeros are plain decimal here, so "007" is 7, and exactly one sign is allowed. One past
// either bound is refused, not clamped.
TEST(ParseDecimalInt64Test, Table) {
  const IntCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-2", -2},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimalInt64(c.in), c.want) << '"' << c.in << '"';
}

// A leading 0 followed by digits reads as octal, so "010" is 8 and "08" is refused. Prefixes
// ignore case, the sign goes before the prefix, and a prefix needs at least one digit after it.
// "-0x8000000000000000" reaches INT64_MIN, while its positive form is refused.
TEST(ParseIntWithBaseTest, Table) {
  const IntCase cases[] = {
      {"0", 0},
      {"-0", 0},
      {"10", 10},
      {"010", 8},
      {"-010", -8},
      {"00", 0},
      {"0o17", 15},
      {"0O17", 15},
      {"0x10", 16},
      {"0XfF", 255},
      {"-0x10", -16},
      {"+0b101", 5},
      {"0B11", 3},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"-9223372036854775808", kMin},
      {"0x8000000000000000", std::nullopt},
      {"08", std::nullopt},
      {"0o8", std::nullopt},
      {"0b2", std::nullopt},
      {"0xg", std::nullopt},
      {"0x", std::nullopt},
      {"0o", std::nullopt},
      {"0b", std::nullopt},
      {"0x-1", std::nullopt},
      {"0x+1", std::nullopt},
      {"--0x1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIntWithBase(c.in), c.want) << '"' << c.in << '"';
}

// Both ".5" and "5." are accepted. Underflow reads as zero, while overflow is refused, as the
// Rejects test shows.
TEST(ParseNumberTest, Accepts) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> cases[] = {
      {"1.5", 1.5},
      {"-2", -2.0},
      {"+3e2", 300.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-7", 1e-7},
      {"1E+3", 1000.0},
      {"-0.25e1", -2.5},
      {"0", 0.0},
      {"007.50", 7.5},
      {"4000", 4000.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e-400", 0.0},  // too small to represent: reads as zero
      {"inf", inf},
      {"INF", inf},
      {"-Infinity", -inf},
      {"+infinity", inf},
  };
  for (const auto& [in, want] : cases) {
    const auto got = parseNumber(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, want) << in;
  }
  // Negative zero, whether written or produced by underflow, keeps its sign bit, which a ==
  // comparison with 0.0 cannot tell apart.
  EXPECT_TRUE(std::signbit(*parseNumber("-0")));
  EXPECT_TRUE(std::signbit(*parseNumber("-1e-400")));
}

// NaN never compares equal with ==, so isnan checks these instead.
TEST(ParseNumberTest, AcceptsNotANumber) {
  for (const char* in : {"NaN", "nan", "+nan", "-NAN"}) {
    const auto got = parseNumber(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_TRUE(std::isnan(*got)) << in;
  }
}

TEST(ParseNumberTest, Rejects) {
  // Among these are hex floats, a NaN payload, a blank after inf, a non-ASCII digit and a letter
  // suffix. Each input must be refused as a whole.
  for (const char* in : {"", "1,5", " 1", "1 ", "\t1", "0x10", "0x1p3", "1e", "1e+", "--1", "+-1",
                         "e5", ".", "-.", ".e1", "1..2", "1.2.3", "1e5.5", "inf ", "infinit", "nan(1)",
                         "nanx", "+", "-", "1e400", "-1e400", "١", "1_000", "5d"}) {
    EXPECT_EQ(parseNumber(in), std::nullopt) << '"' << in << '"';
  }
}

// Truncation goes toward zero. A result exists only for values in [-2^63, 2^63), so 2^63 is
// refused while -2^63 gives INT64_MIN, and NaN and infinities give nullopt.
TEST(TruncToInt64Test, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::optional<int64_t>> cases[] = {
      {0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {9223372036854775808.0, std::nullopt},          // 2^63
      {-9223372036854775808.0, kMin},
      {-9223372036854777856.0, std::nullopt},         // next double below -2^63
      {1e300, std::nullopt},
      {nan, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(orvane::num::truncToInt64(in), want) << in;
}

// Ties go away from zero, so 2.5 gives 3 and -2.5 gives -3, and NaN stays NaN.
TEST(RoundHalfAwayTest, Table) {
  const std::pair<double, double> cases[] = {
      {0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}, {-0.5, -1.0}, {-2.5, -3.0},
      {2.4999, 2.0}, {-2.4999, -2.0}, {20.5, 21.0}, {7.0, 7.0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(orvane::num::roundHalfAway(in), want) << in;
  EXPECT_TRUE(std::isnan(orvane::num::roundHalfAway(std::nan(""))));
}

// Only the six ASCII blanks are trimmed, from both ends: space, tab, CR, LF, VT and FF. NUL does
// not count as a blank.
TEST(BlanksTest, TrimsAsciiWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\f\v\n\r\t", "x"},
      {"   ", ""},
      {"", ""},
      {"\xc2\xa0x", "\xc2\xa0x"},  // a no-break space is not a blank
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(orvane::num::trimBlanks(in), want);
  EXPECT_FALSE(orvane::num::isBlank('\0'));
  EXPECT_FALSE(orvane::num::isBlank('a'));
}

}  // namespace
