/*
 * Tests the JSON number formatter, the string quoter and the streaming Writer. The number cases
 * check the layout of finite doubles. Digits must read back as the same double, magnitudes from
 * 1e-6 up to below 1e21 are written in plain decimal and all others in exponent form, and negative
 * zero prints as "0". The quote cases check escaping of quotes, backslashes, control bytes and <,
 * > and &, and check that ill-formed UTF-8 becomes replacement characters. The Writer cases check
 * compact output of nested values and that one non-finite number leaves the writer failed for
 * good.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using orvane::json::numberText;
using orvane::json::quote;

// Each pair is a double and its exact text. The boundaries sit at 1e-6, still plain as "0.000001",
// against 1e-7, which takes the exponent form, and at 1e20, plain with 21 digits, against 1e21,
// written "1e+21". Only positive exponents carry a "+".
TEST(JsonNumberTest, EcmaScriptLayout) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {5998.0, "5998"},
      {0.1, "0.1"},
      {12.35, "12.35"},
      {-12.35, "-12.35"},
      {0.5, "0.5"},
      {100.0, "100"},
      {1.5e-5, "0.000015"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  // The expected text is streamed as the failure message, so a failing case can be told apart from
  // the others.
  for (const auto& [v, want] : cases) EXPECT_EQ(numberText(v), want) << want;
}

// Whatever the magnitude, the text reads back as exactly the same double.
TEST(JsonNumberTest, RoundTripsRandomDoubles) {
  // The fixed seed means every run draws the same 20000 bit patterns.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // memcpy turns the 64 random bits into a double without breaking aliasing rules, so subnormals
    // and every exponent get covered. NaN and infinities are skipped on the next line.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = numberText(v);
    double back = 0;
    // from_chars must consume the whole text without an error, and the value it reads must compare
    // equal to v.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(ptr, text.data() + text.size()) << text;
    ASSERT_EQ(back, v) << text;
    const bool exponent = text.find('e') != std::string::npos;
    const double mag = std::fabs(v);
    // The exponent form must appear exactly when the magnitude is below 1e-6 or at least 1e21.
    // Zero never uses it.
    EXPECT_EQ(exponent, mag != 0 && (mag < 1e-6 || mag >= 1e21)) << text;
  }
}

TEST(JsonQuoteTest, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"/", R"("/")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << want;
}

// Going by the cases, bytes that cannot lead, overlong forms, surrogates and values above U+10FFFF
// each give one replacement per byte. A truncated sequence with a well-formed beginning gives a
// single replacement.
TEST(JsonQuoteTest, Utf8) {
  const std::string R = "\xef\xbf\xbd";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      // Well-formed text passes through, from two- to four-byte sequences and the edges.
      {"café → 🎥", "café → 🎥"},
      {"\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf"},
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // A byte that can never start a sequence.
      {"a\x80z", "a" + R + "z"},
      {"\xbf", R},
      {"\xf5\x80", R + R},
      {"\xff", R},
      // Overlong forms: C0/C1 never lead; E0 and F0 with too small a second byte.
      {"\xc0\xaf", R + R},
      {"\xc1\xbf", R + R},
      {"\xe0\x80\xaf", R + R + R},
      {"\xf0\x8f\xbf\xbf", R + R + R + R},
      // Surrogates U+D800..U+DFFF.
      {"\xed\xa0\x80", R + R + R},
      {"\xed\xbf\xbf", R + R + R},
      // Above U+10FFFF.
      {"\xf4\x90\x80\x80", R + R + R + R},
      // A lead byte followed by something other than a continuation byte.
      {"\xc3(", R + "("},
      {"\xe2\x28\xa1", R + "(" + R},
      // Truncated sequences: the well-formed beginning counts as one replacement.
      {"\xe2\x82", R},
      {"\xe2\x82" "A", R + "A"},
      {"\xf0\x9f\x8e", R},
      {"\xf0\x9f\x8e\xf0\x9f\x8e\xa5", R + "🎥"},
      {"x\xc3", "x" + R},
  };
  // quote adds the surrounding quotes, so the expected body is wrapped before the comparison.
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), "\"" + want + "\"") << want;
}

// Keys and values come out in call order. The writer inserts the commas and colons itself, writes
// no whitespace and escapes keys like strings, as "k<" shows.
TEST(JsonWriterTest, NestedCompact) {
  orvane::json::Writer w;
  w.beginObject();
  w.key("a");
  w.integer(-5);
  w.key("b");
  w.number(0.5);
  w.key("list");
  w.beginArray();
  w.string("x");
  w.boolean(true);
  w.null();
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  w.key("o");
  w.beginObject();
  w.key("k<");
  w.boolean(false);
  w.endObject();
  w.key("big");
  // The most negative int64 must be printed exactly, as -9223372036854775808.
  w.integer(std::numeric_limits<int64_t>::min());
  w.endObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.text(),
            R"({"a":-5,"b":0.5,"list":["x",true,null,{},[]],"o":{"k\u003c":false},)"
            R"("big":-9223372036854775808})");
}

TEST(JsonWriterTest, NonFiniteNumbersFail) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    orvane::json::Writer w;
    w.beginObject();
    w.key("w");
    // number returns false for NaN and for either infinity, and it marks the writer as failed.
    EXPECT_FALSE(w.number(bad));
    EXPECT_FALSE(w.ok());
    w.key("x");
    // Later calls still succeed one by one, yet ok() stays false, so a caller can check ok() once
    // at the end.
    EXPECT_TRUE(w.number(1));
    EXPECT_FALSE(w.ok()) << "a failed writer stays failed";
  }
}

}  // namespace
