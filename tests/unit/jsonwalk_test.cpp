// The JSON member walker: grammar, member order, Incomplete against Invalid, and the decoders.
#include "common/jsonwalk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvane::json {
void PrintTo(Scan s, std::ostream* os) {
  *os << (s == Scan::Ok ? "Ok" : s == Scan::Incomplete ? "Incomplete" : "Invalid");
}
}  // namespace orvane::json

using namespace orvane::json;
using namespace std::string_literals;

namespace {

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
  }
  return "?";
}

// The members seen, one "name kind raw" line each.
struct Walked {
  Scan scan;
  std::vector<std::string> members;
};

Walked walk(std::string_view text) {
  Walked w;
  w.scan = walkWholeObject(text, [&](std::string_view name, Kind kind, std::string_view raw) {
    w.members.push_back(std::string(name) + " " + kindName(kind) + " " + std::string(raw));
    return true;
  });
  return w;
}

TEST(JsonWalk, MembersInTurnWithTheirExactValues) {
  struct Case {
    std::string text;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"{}", {}},
      {" \t\r\n{ } \n", {}},
      {R"({"a":1,"a":"x","A":null})", {"a number 1", "a string \"x\"", "A null null"}},
      {R"({"n":-0.5e+3,"big":1e400,"z":0,"t":true,"f":false})",
       {"n number -0.5e+3", "big number 1e400", "z number 0", "t bool true", "f bool false"}},
      {R"({"o":{"a":[1,{"b":[]},"}"],"c":{}}, "l" : [ ] })",
       {R"(o object {"a":[1,{"b":[]},"}"],"c":{}})", "l array [ ]"}},
      {R"({"mo\u0064e":"x","\"q\\":1})", {"mode string \"x\"", "\"q\\ number 1"}},
      {"{\"caf\xc3\xa9\":1,\"\xff\":2}", {"caf\xc3\xa9 number 1", "\xef\xbf\xbd number 2"}},
      {"{\"s\":\"\xff\\u00e9\"}", {"s string \"\xff\\u00e9\""}},  // raw value untouched
  };
  for (const auto& c : cases) {
    const Walked w = walk(c.text);
    EXPECT_EQ(w.scan, Scan::Ok) << c.text;
    EXPECT_EQ(w.members, c.members) << c.text;
  }
}

TEST(JsonWalk, GrammarErrorsAreInvalid) {
  const std::string cases[] = {
      "x", "[]", "null", "\"s\"", "1",
      // Trailing bytes, a NUL included: the text is exactly the bytes given.
      "{} x", "{}{}", "{}\0"s, "{}\0{}"s, "{}\0 x"s, "\0{}"s, "{\0}"s,
      // Members.
      "{,}", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{'a':1}", "{\"a\":1 \"b\":2}", "{\"a\"::1}", "{1:2}",
      // Numbers by the grammar.
      "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":+1}", "{\"a\":1e}", "{\"a\":1e+}", "{\"a\":0x1}",
      "{\"a\":-}", "{\"a\":--1}", "{\"a\":1.e3}", "{\"a\":NaN}", "{\"a\":Infinity}",
      // Literals.
      "{\"a\":tru}", "{\"a\":True}", "{\"a\":nul }", "{\"a\":undefined}",
      // Strings: control bytes, bad escapes.
      "{\"a\":\"x\ny\"}", "{\"a\":\"\0\"}"s, "{\"a\":\"\\x41\"}", "{\"a\":\"\\u12G4\"}", "{\"a\":\"\\'\"}",
      "{\"a\":\"\\U0041\"}",
      // Nested containers.
      "{\"a\":[1,]}", "{\"a\":[1}", "{\"a\":{]}", "{\"a\":{\"b\"}}", "{\"a\":{\"b\":1,}}", "{\"a\":[,1]}",
      "{\"a\":{1:2}}", "{\"a\":[\"\t\"]}",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(walk(text).scan, Scan::Invalid) << text;
  }
}

// A reader of a growing file waits on Incomplete: every cut of a complete object before its
// closing brace is Incomplete, never Invalid.
TEST(JsonWalk, EveryCutBeforeTheEndIsIncomplete) {
  const std::string whole =
      R"({ "a" : -12.5e-3 , "b":[true,false,null,{"c":"\u00e9\"\\"}], "d":{"e":[[]],"f":{}}, "g":0 })";
  ASSERT_EQ(walk(whole).scan, Scan::Ok);
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(walk(whole.substr(0, n)).scan, Scan::Incomplete) << whole.substr(0, n);
  }
  // The same cut followed by a wrong byte is Invalid as soon as the grammar can tell.
  EXPECT_EQ(walk(R"({"a":-12.5e-3 x)").scan, Scan::Invalid);
  EXPECT_EQ(walk(R"({"a":[tx)").scan, Scan::Invalid);
}

TEST(JsonWalk, NestingDepthIsBounded) {
  auto nested = [](size_t depth) {
    // The walked object is the first level.
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(walk(nested(MaxDepth)).scan, Scan::Ok);
  EXPECT_EQ(walk(nested(MaxDepth + 1)).scan, Scan::Invalid);
  EXPECT_EQ(walk("{\"a\":" + std::string(1 << 20, '[')).scan, Scan::Invalid);
}

TEST(JsonWalk, ObjectsOneAfterAnotherAndRefusedMembers) {
  const std::string text = "{\"n\":1}\n{\"n\":2} {\"n\":3,\"x\":4}\n{\"n\":";
  std::vector<std::string> seen;
  size_t pos = 0;
  std::vector<Scan> scans;
  for (;;) {
    pos = skipSpace(text, pos);
    const size_t before = pos;
    const Scan s = walkObject(text, pos, [&](std::string_view name, Kind, std::string_view raw) {
      seen.push_back(std::string(name) + "=" + std::string(raw));
      return name != "x";  // refused: the walk stops here
    });
    scans.push_back(s);
    if (s != Scan::Ok) {
      EXPECT_EQ(pos, before);  // left where it was
      if (s == Scan::Invalid) pos = text.find('\n', pos) + 1;  // the caller moves on by itself
      else break;
    }
  }
  EXPECT_EQ(scans, (std::vector<Scan>{Scan::Ok, Scan::Ok, Scan::Invalid, Scan::Incomplete}));
  EXPECT_EQ(seen, (std::vector<std::string>{"n=1", "n=2", "n=3", "x=4"}));
  EXPECT_EQ(skipSpace(" \t\r\n\v", 0), 4u);
}

TEST(JsonDecode, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\u0000x")", "A\xc3\xa9\xe2\x82\xac\0x"s},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},                     // surrogate pair
      {R"("\ud83dx")", "\xef\xbf\xbdx"},                              // lone high half
      {R"("\ude00")", "\xef\xbf\xbd"},                                // lone low half
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // the second high half pairs
      {R"("\ud83d\n")", "\xef\xbf\xbd\n"},
      {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "\xc3\xa9\xf0\x9f\x98\x80"},  // valid UTF-8 kept
      {"\"a\xffz\"", "a\xef\xbf\xbdz"},                              // one U+FFFD per invalid byte
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut sequence
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
      {"\"\xf4\x8f\xbf\xbf\"", "\xf4\x8f\xbf\xbf"},                                  // U+10FFFF itself
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(decodeString(raw), text) << raw;
}

TEST(JsonDecode, NumbersBooleansAndFields) {
  const std::pair<const char*, std::optional<int64_t>> ints[] = {
      {"0", 0},           {"-0", 0},          {"42", 42},           {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},     {"9223372036854775808", std::nullopt},
      {"1.0", std::nullopt},                  {"1e2", std::nullopt}, {"1e400", std::nullopt},
  };
  for (const auto& [raw, v] : ints) EXPECT_EQ(decodeInt64(raw), v) << raw;
  EXPECT_TRUE(decodeBool("true"));
  EXPECT_FALSE(decodeBool("false"));

  std::string s = "kept";
  EXPECT_TRUE(assignString(s, Kind::Null, "null"));
  EXPECT_EQ(s, "kept");
  EXPECT_TRUE(assignString(s, Kind::String, R"("n\u00e9w")"));
  EXPECT_EQ(s, "n\xc3\xa9w");
  for (Kind k : {Kind::Bool, Kind::Number, Kind::Object, Kind::Array}) EXPECT_FALSE(assignString(s, k, "1"));
  bool b = true;
  EXPECT_TRUE(assignBool(b, Kind::Null, "null"));
  EXPECT_TRUE(b);
  EXPECT_TRUE(assignBool(b, Kind::Bool, "false"));
  EXPECT_FALSE(b);
  EXPECT_FALSE(assignBool(b, Kind::String, "\"true\""));
  int64_t n = 7;
  EXPECT_TRUE(assignInt64(n, Kind::Null, "null"));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(assignInt64(n, Kind::Number, "-3"));
  EXPECT_EQ(n, -3);
  EXPECT_FALSE(assignInt64(n, Kind::Number, "1.5"));
  EXPECT_FALSE(assignInt64(n, Kind::String, "\"1\""));
  EXPECT_EQ(n, -3);
}

TEST(JsonDecode, FieldNames) {
  const std::pair<const char*, int> cases[] = {
      {"mode", 0}, {"MODE", 0}, {"Audio", 1}, {"take", 2}, {"tAkE", 2}, {"takes", -1}, {"", -1}, {"mod", -1},
      {"m\xc3\xb6" "de", -1},
  };
  for (const auto& [name, k] : cases) EXPECT_EQ(matchField(name, {"mode", "audio", "take"}), k) << name;
  // Two fields that differ only in case: the exact name first, else the first one.
  EXPECT_EQ(matchField("Ab", {"ab", "Ab"}), 1);
  EXPECT_EQ(matchField("AB", {"ab", "Ab"}), 0);
}

}  // namespace
