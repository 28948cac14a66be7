/*
 * Checks the two entry points of the PTT event layer. KindOf maps an event name to a Kind plus a
 * found flag. decodeMessage turns a datagram into a message with Organ and Event texts, or into no
 * value. KindOf is checked against six exact names and a set of near misses. decodeMessage runs
 * through a table of byte strings, each row saying whether it is accepted and which organ and
 * event it must yield, so the table fixes the strict JSON rules the decoder keeps.
 */
#include "pttevent/message.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

using namespace orvane::pttevent;
using orvane::pttstate::Kind;

namespace {

TEST(KindOf, ExactNamesOnly) {
  const std::pair<const char*, Kind> known[] = {{"toggle", Kind::Toggle}, {"holdStart", Kind::HoldStart},
                                                {"holdEnd", Kind::HoldEnd}, {"open", Kind::Open},
                                                {"close", Kind::Close},     {"kill", Kind::Kill}};
  // Each known name must map to its own kind with the flag set; comparing the pair checks both at
  // once.
  for (auto [name, kind] : known) EXPECT_EQ(KindOf(name), std::make_pair(kind, true)) << name;
  // Case changes, underscores, the empty text and surrounding blanks are all rejected, and a
  // rejected name still reports Kind::Toggle, so a caller must look at the flag rather than the
  // kind.
  for (const char* name : {"Toggle", "HOLDSTART", "hold_start", "holdstart", "", " toggle", "toggle "})
    EXPECT_EQ(KindOf(name), std::make_pair(Kind::Toggle, false)) << name;
}

// One row of the decode table: name becomes the test's suffix, bytes is the datagram, ok says
// whether a message must come back, and organ and event are the fields expected when it does.
struct Case {
  const char* name;
  std::string bytes;
  bool ok;
  std::string organ;
  std::string event;
};

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, StrictJson) {
  const Case& c = GetParam();
  auto m = decodeMessage(c.bytes);
  // Acceptance is asserted first, so the field checks below run only on an accepted message.
  ASSERT_EQ(m.has_value(), c.ok);
  if (m) {
    EXPECT_EQ(m->Organ, c.organ);
    EXPECT_EQ(m->Event, c.event);
  }
}

// The rows show that member names match without regard to case, the last value for a field wins,
// null leaves a field as it was, and unknown members are skipped but must still be valid JSON. Any
// byte after the single top-level object, a NUL included, rejects the whole datagram.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        Case{"plain", R"({"organ":"ble1","event":"toggle"})", true, "ble1", "toggle"},
        Case{"blanks_around", " \n\t{ \"event\" : \"open\" , \"organ\" : \"x\" }\r\n ", true, "x", "open"},
        Case{"case_insensitive_names", R"({"Organ":"a","EVENT":"kill"})", true, "a", "kill"},
        Case{"last_duplicate_wins", R"({"organ":"a","organ":"b","event":"x","event":"close"})", true, "b", "close"},
        Case{"last_wins_across_cases", R"({"organ":"a","ORGAN":"b","organ":"c"})", true, "c", ""},
        Case{"null_leaves_the_field", R"({"organ":"a","Organ":null,"event":null})", true, "a", ""},
        Case{"null_then_value", R"({"organ":null,"ORGAN":"b"})", true, "b", ""},
        Case{"escapes_decoded_before_compare", R"({"\u006frgan":"\u00e9\n","event":"toggle"})", true, "\xc3\xa9\n",
             "toggle"},
        Case{"extra_members_ignored", R"({"organ":"a","event":"open","ts":[1,{"organ":5}],"n":{"x":null}})", true,
             "a", "open"},
        Case{"huge_number_in_ignored_member", R"({"organ":"a","event":"open","ts":1e400,"l":[-1e-400]})", true,
             "a", "open"},
        Case{"invalid_utf8_replaced", "{\"organ\":\"a\xff\",\"event\":\"open\"}", true, "a\xef\xbf\xbd", "open"},
        Case{"empty_object", "{}", true, "", ""},
        Case{"empty_datagram", "", false, "", ""},
        Case{"not_json", "toggle", false, "", ""},
        Case{"array", R"([{"organ":"a","event":"open"}])", false, "", ""},
        Case{"number", "42", false, "", ""},
        Case{"null", "null", false, "", ""},
        Case{"two_objects", R"({"organ":"a","event":"open"}{"organ":"b","event":"open"})", false, "", ""},
        Case{"trailing_garbage", R"({"organ":"a","event":"open"} x)", false, "", ""},
        Case{"nul_after_object", "{\"organ\":\"a\",\"event\":\"open\"}\0"s, false, "", ""},
        Case{"nul_then_object", "{\"organ\":\"a\",\"event\":\"open\"}\0{\"organ\":\"b\"}"s, false, "", ""},
        Case{"nul_then_text", "{\"organ\":\"a\",\"event\":\"open\"}\0 x"s, false, "", ""},
        Case{"control_byte_in_string", "{\"organ\":\"a\tb\",\"event\":\"open\"}", false, "", ""},
        Case{"bad_number_in_ignored_member", R"({"organ":"a","event":"open","ts":01})", false, "", ""},
        Case{"wrong_type_event", R"({"organ":"a","event":3})", false, "", ""},
        Case{"wrong_type_organ_bool", R"({"organ":true,"event":"open"})", false, "", ""},
        Case{"wrong_type_organ_object", R"({"organ":{"a":1},"event":"open"})", false, "", ""},
        Case{"cut_object", R"({"organ":"a","event":"op)", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
