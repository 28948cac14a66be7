/*
 * Tests OptionSet's command-line parsing. Each case goes through run, which registers one string,
 * int and double option set, parses an argument vector, then checks the Outcome, the values
 * written through the registered pointers and the rest list. The help tests pin the sort order,
 * the type names and which defaults are shown. parseOrExit exits the process on help or error, so
 * it is tested in forked children that match the exit code and the text written to stderr.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using orvane::OptionSet;
using Outcome = OptionSet::Outcome;

// The values a parse leaves behind, with the defaults the options were registered with.
struct Values {
  // No default, so the help shows no "(default ...)" for device; the defaults below are the ones
  // the help test expects.
  std::string device;
  std::string audio = "auto";
  int64_t port = 8890;
  int64_t cpb = 0;
  double weight = 1;
};

// Pairs the parse outcome with the fields the parse wrote into, so each case checks both from one
// call.
struct Parsed {
  OptionSet::Result result;
  Values values;
};

// A fresh OptionSet per call keeps cases from sharing values; every option writes straight into
// p.values, so p holds the parse's effect once parse returns.
Parsed run(const std::vector<std::string>& args) {
  Parsed p;
  OptionSet set("orvane-test");
  set.addString("device", &p.values.device, "capture device");
  set.addString("audio", &p.values.audio, "'none' | 'auto'");
  set.addInt("port", &p.values.port, "SRT port");
  // An empty usage string, which the help renders as a bare "    \t" line.
  set.addInt("cpb-size", &p.values.cpb, "");
  set.addDouble("weight", &p.values.weight, "share of the budget");
  p.result = set.parse(args);
  return p;
}

TEST(OptionsTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string device;
    int64_t port;
    double weight;
    std::vector<std::string> rest;
  };
  // Among the rows: "-device=" sets an explicit empty string; a value starting with '-' is still
  // taken as the value; "-device=a=b" splits at the first '='; "010" reads as octal 8; a sign may
  // precede a base prefix; "-" and "" count as non-options; only the first "--" is consumed.
  const Case cases[] = {
      {{}, "", 8890, 1, {}},
      {{"-device", "/dev/v0"}, "/dev/v0", 8890, 1, {}},
      {{"--device=/dev/v0"}, "/dev/v0", 8890, 1, {}},
      {{"-device="}, "", 8890, 1, {}},
      {{"--port", "9000", "-weight=2.5"}, "", 9000, 2.5, {}},
      {{"-device", "-weird", "-port=1"}, "-weird", 1, 1, {}},  // next argument is the value
      {{"-weight", "-3"}, "", 8890, -3, {}},
      {{"-device=a=b"}, "a=b", 8890, 1, {}},
      // Base prefixes and signs for integers.
      {{"-port", "010"}, "", 8, 1, {}},
      {{"-port=0x10"}, "", 16, 1, {}},
      {{"-port=0b11"}, "", 3, 1, {}},
      {{"-port=0o17"}, "", 15, 1, {}},
      {{"-port=-0x10"}, "", -16, 1, {}},
      {{"-port=0"}, "", 0, 1, {}},
      // Last one wins.
      {{"-port=1", "--port", "2"}, "", 2, 1, {}},
      // Parsing stops at the first non-option; everything after it is left alone.
      {{"word", "-device", "/dev/v0"}, "", 8890, 1, {"word", "-device", "/dev/v0"}},
      {{"-port=5", "remux", "a", "-port=6"}, "", 5, 1, {"remux", "a", "-port=6"}},
      {{"-", "-port=6"}, "", 8890, 1, {"-", "-port=6"}},
      {{"", "-port=6"}, "", 8890, 1, {"", "-port=6"}},
      // "--" ends the options and is dropped.
      {{"-port=5", "--", "-port=6"}, "", 5, 1, {"-port=6"}},
      {{"--", "--"}, "", 8890, 1, {"--"}},
      {{"-weight=nan"}, "", 8890, NAN, {}},
  };
  for (const auto& c : cases) {
    const Parsed p = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    // ASSERT_EQ leaves the test at the first case that fails to parse, so later cases are not
    // checked after it.
    ASSERT_EQ(p.result.outcome, Outcome::Ok) << label << ": " << p.result.message;
    EXPECT_EQ(p.values.device, c.device) << label;
    EXPECT_EQ(p.values.port, c.port) << label;
    // NaN never compares equal to itself, so the expected NaN row is checked with isnan.
    if (std::isnan(c.weight)) {
      EXPECT_TRUE(std::isnan(p.values.weight)) << label;
    } else {
      EXPECT_EQ(p.values.weight, c.weight) << label;
    }
    EXPECT_EQ(p.result.rest, c.rest) << label;
  }
}

TEST(OptionsTest, HelpRequests) {
  // Help is recognised with one or two dashes, as "h" or "help", and still wins after an earlier
  // valid option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-port=1", "-h"}}) {
    EXPECT_EQ(run(args).result.outcome, Outcome::Help) << ::testing::PrintToString(args);
  }
  // After the options have ended, -h is just another argument.
  const Parsed after = run({"x", "-h"});
  // "x" ends the options, so "-h" lands in rest and the outcome stays Ok.
  EXPECT_EQ(after.result.outcome, Outcome::Ok);

  // An option really called "h" is an option, not the help.
  std::string h;
  // A registered option named "h" takes precedence over the built-in help name.
  OptionSet set("p");
  set.addString("h", &h, "host");
  const auto r = set.parse({"-h", "value"});
  EXPECT_EQ(r.outcome, Outcome::Ok);
  EXPECT_EQ(h, "value");
}

TEST(OptionsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> inMessage;  // fragments the message must hold
  };
  // Integers reject a bad octal digit ("08"), decimals, empty text and values beyond int64;
  // doubles reject a comma and hex; three dashes or an empty name before '=' are bad syntax.
  const Case cases[] = {
      {{"-nope"}, {"not defined", "-nope"}},
      {{"--nope=1"}, {"not defined", "-nope"}},
      {{"-port"}, {"flag needs an argument: -port"}},
      {{"-device", "x", "--weight"}, {"flag needs an argument: -weight"}},
      {{"-port=abc"}, {"-port", "\"abc\""}},
      {{"-port", "08"}, {"-port", "\"08\""}},
      {{"-port", "1.5"}, {"-port", "\"1.5\""}},
      {{"-port="}, {"-port", "\"\""}},
      {{"-port", "99999999999999999999"}, {"-port", "99999999999999999999"}},
      {{"-weight", "1,5"}, {"-weight", "\"1,5\""}},
      {{"-weight", "0x10"}, {"-weight", "\"0x10\""}},
      {{"---x"}, {"bad flag syntax", "---x"}},
      {{"-=x"}, {"bad flag syntax", "-=x"}},
      {{"--=x"}, {"bad flag syntax", "--=x"}},
  };
  for (const auto& c : cases) {
    const Parsed p = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    // ASSERT stops the test at the first case that unexpectedly parses, since its message would be
    // meaningless.
    ASSERT_EQ(p.result.outcome, Outcome::Error) << label;
    for (const auto& part : c.inMessage) {
      EXPECT_NE(p.result.message.find(part), std::string::npos)
          << label << ": \"" << p.result.message << "\" lacks " << part;
    }
  }
}

TEST(OptionsTest, BadValueLeavesTheField) {
  // The second conversion fails, and the check below shows the field keeps the 7 written by the
  // first.
  const Parsed p = run({"-port=7", "-port=x"});
  EXPECT_EQ(p.result.outcome, Outcome::Error);
  EXPECT_EQ(p.values.port, 7);
}

// Entries are sorted by name, not by registration order; each is "  -name type" then "    \t" and
// the usage, and doubles print in shortest form, so 1 shows as "1".
TEST(OptionsTest, HelpListsSortedWithDefaults) {
  Values v;
  OptionSet set("orvane-test");
  set.addString("device", &v.device, "capture device");
  set.addString("audio", &v.audio, "'none' | 'auto'");
  set.addInt("port", &v.port, "SRT port");
  set.addInt("cpb-size", &v.cpb, "");
  set.addDouble("weight", &v.weight, "share of the budget");
  EXPECT_EQ(set.help(),
            "Usage of orvane-test:\n"
            "  -audio string\n"
            "    \t'none' | 'auto' (default \"auto\")\n"
            "  -cpb-size int\n"
            "    \t\n"
            "  -device string\n"
            "    \tcapture device\n"
            "  -port int\n"
            "    \tSRT port (default 8890)\n"
            "  -weight float\n"
            "    \tshare of the budget (default 1)\n");
}

// Zero and empty defaults are left out of the help, while negative and fractional ones are shown;
// each line of a multi-line usage gets its own "    \t" prefix.
TEST(OptionsTest, HelpShowsDefaultsAsRegistered) {
  double fraction = 0.25;
  double zero = 0;
  int64_t negative = -3;
  std::string empty;
  OptionSet set("p");
  set.addDouble("a", &fraction, "u");
  set.addDouble("b", &zero, "u");
  set.addInt("c", &negative, "u");
  set.addString("d", &empty, "line one\nline two");
  EXPECT_EQ(set.help(),
            "Usage of p:\n"
            "  -a float\n    \tu (default 0.25)\n"
            "  -b float\n    \tu\n"
            "  -c int\n    \tu (default -3)\n"
            "  -d string\n    \tline one\n    \tline two\n");
}

// parseOrExit ends the process itself, so these run in a forked child.
class ParseOrExitDeathTest : public ::testing::Test {
 protected:
  // Builds a main-style argv: program name first, null pointer last. The name is inserted before
  // any data() pointer is taken, because inserting can reallocate and would leave earlier pointers
  // dangling.
  static void parseAndReturn(std::vector<std::string> args) {
    std::string device;
    int64_t port = 8890;
    OptionSet set("orvane-test");
    set.addString("device", &device, "capture device");
    set.addInt("port", &port, "SRT port");
    args.insert(args.begin(), "orvane-test");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    set.parseOrExit(static_cast<int>(args.size()), argv.data());
    // _Exit ends the child at once with a code distinct from 0 and 2, so a return from parseOrExit
    // is told apart from its help and error exits.
    std::_Exit(0x2a);  // the options were fine: parseOrExit returned
  }
};

TEST_F(ParseOrExitDeathTest, HelpExitsZero) {
  // The ^ anchor requires the usage to be the very first thing written to stderr.
  EXPECT_EXIT(parseAndReturn({"--help"}), ::testing::ExitedWithCode(0),
              "^Usage of orvane-test:\n  -device string\n    \tcapture device\n  -port int\n");
  EXPECT_EXIT(parseAndReturn({"-h"}), ::testing::ExitedWithCode(0), "Usage of orvane-test:");
}

TEST_F(ParseOrExitDeathTest, ErrorsExitTwoWithMessageThenHelp) {
  // On error the message line comes first, then the full usage.
  EXPECT_EXIT(parseAndReturn({"-bogus"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -bogus\nUsage of orvane-test:\n");
  EXPECT_EXIT(parseAndReturn({"-port"}), ::testing::ExitedWithCode(2),
              "^flag needs an argument: -port\nUsage of orvane-test:");
  // (.|\n)* lets the match run across lines down to the port's default in the usage.
  EXPECT_EXIT(parseAndReturn({"-port", "1,5"}), ::testing::ExitedWithCode(2),
              "-port.*\nUsage of orvane-test:\n(.|\n)*\\(default 8890\\)");
}

TEST_F(ParseOrExitDeathTest, ValidOptionsReturn) {
  // "^$" requires that nothing at all was written to stderr; "rest" is a non-option, so it is left
  // alone.
  EXPECT_EXIT(parseAndReturn({"-port=0x10", "rest"}), ::testing::ExitedWithCode(0x2a), "^$");
}

}  // namespace
