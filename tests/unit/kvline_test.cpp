/*
 * Tests the key=value line parser on a table of lines, checking which lines count as entries and,
 * for those, the key and value produced. Keys are trimmed and lower-cased in ASCII only. Values
 * are trimmed, lose quote characters at either end and keep any quotes inside. Blank lines, lines
 * whose first non-blank is "#" and lines without "=" are skipped.
 */
#include "common/kvline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  std::string line;
  // When this is false, parseLine must return no value, and key and value are not checked.
  bool entry;  // false: the line is skipped
  std::string key;
  std::string value;
};

TEST(KvLineTest, Table) {
  const Case cases[] = {
      {"device=/dev/video0", true, "device", "/dev/video0"},
      {"  BITRATE = \"4000\"  ", true, "bitrate", "4000"},
      {"Audio_Codec=aac", true, "audio_codec", "aac"},
      {"\tport\t=\t8890\r", true, "port", "8890"},
      {"device=' /dev/x y '", true, "device", " /dev/x y "},
      {"host=\"'srt.example'\"", true, "host", "srt.example"},
      {"x=\"'\"", true, "x", ""},
      {"x=a\"b'c", true, "x", "a\"b'c"},  // quotes inside stay
      {"x=\"a", true, "x", "a"},           // unpaired quotes go too
      {"x=  \"  padded  \"  ", true, "x", "  padded  "},
      {"host=", true, "host", ""},
      {"a=b=c", true, "a", "b=c"},
      {"streamid=publish:cam#1", true, "streamid", "publish:cam#1"},
      {"=value", true, "", "value"},
      {"export PORT=1", true, "export port", "1"},
      {"CAFÉ=1", true, "cafÉ", "1"},  // only ASCII letters are lower-cased
      {"", false, "", ""},
      {"   \t ", false, "", ""},
      {"# port=1", false, "", ""},
      {"   #port=1", false, "", ""},
      {"no equals sign", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = orvane::kv::parseLine(c.line);
    // The line is shown in quotes so its leading and trailing blanks are visible in the failure
    // message.
    ASSERT_EQ(got.has_value(), c.entry) << '"' << c.line << '"';
    if (!got) continue;
    EXPECT_EQ(got->key, c.key) << c.line;
    EXPECT_EQ(got->value, c.value) << c.line;
  }
}

}  // namespace
