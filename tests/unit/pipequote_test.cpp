// Text escaped for the double quotes of a pipeline text must come back from GStreamer's own
// parser exactly as it was, whatever it holds, and an ordinary text must stay unchanged.
#include "common/pipequote.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "common/gst_ptr.h"

using orvane::escapeForQuotes;

namespace {

TEST(EscapeForQuotes, OnlyQuotesAndBackslashesAreEscaped) {
  EXPECT_EQ(escapeForQuotes("/rec/cam1/cam1_20260101-120000_%03d.ts"), "/rec/cam1/cam1_20260101-120000_%03d.ts");
  EXPECT_EQ(escapeForQuotes("a b!c"), "a b!c");
  EXPECT_EQ(escapeForQuotes("a\"b"), "a\\\"b");
  EXPECT_EQ(escapeForQuotes("a\\b"), "a\\\\b");
  EXPECT_EQ(escapeForQuotes("\\\""), "\\\\\\\"");
  EXPECT_EQ(escapeForQuotes(""), "");
}

TEST(EscapeForQuotes, ParserReadsBackTheSameText) {
  gst_init(nullptr, nullptr);
  const std::string texts[] = {
      "/tmp/plain.mp4",
      "/tmp/with blank.mp4",
      "/tmp/bang!.mp4 ! fakesink",
      "/tmp/quote\".mp4",
      "/tmp/\" ! fakesink name=x \"",
      "/tmp/back\\slash.mp4",
      "/tmp/trailing\\",
      "/tmp/pct%s%d%n.mp4",
      "/tmp/é à ü.mp4",
  };
  for (const std::string& text : texts) {
    const std::string desc = "fakesrc ! filesink name=out location=\"" + escapeForQuotes(text) + "\"";
    GError* raw = nullptr;
    orvane::ElementPtr pl(gst_parse_launch_full(desc.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw));
    orvane::ErrorPtr err(raw);
    ASSERT_FALSE(err) << text << ": " << err->message;
    ASSERT_TRUE(pl) << text;
    orvane::ElementPtr sink(gst_bin_get_by_name(GST_BIN(pl.get()), "out"));
    ASSERT_TRUE(sink) << text;
    gchar* raw_loc = nullptr;
    g_object_get(sink.get(), "location", &raw_loc, nullptr);
    orvane::GCharPtr loc(raw_loc);
    ASSERT_TRUE(loc) << text;
    EXPECT_EQ(std::string(loc.get()), text);
    // Nothing of the text became an element of its own.
    EXPECT_EQ(GST_BIN_NUMCHILDREN(GST_BIN(pl.get())), 2) << text;
  }
}

}  // namespace
