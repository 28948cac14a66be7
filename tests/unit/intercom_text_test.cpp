/*
 * Tests `quoted`, which quotes text with control and invalid bytes escaped, and the headset
 * announcement lines built from a device, an evdev path and a hidraw path.
 */
#include <gtest/gtest.h>

#include "intercom/supervisor.h"

using namespace orvane::intercom;

namespace {

TEST(Quoted, GoStyle) {
  EXPECT_EQ(quoted(""), "\"\"");
  EXPECT_EQ(quoted("id:Jabra"), "\"id:Jabra\"");
  EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted("\n\t\x01\x7f"), "\"\\n\\t\\x01\\x7f\"");
  EXPECT_EQ(quoted("é"), "\"é\"");
  EXPECT_EQ(quoted("\xff"), "\"\\xff\"");
  EXPECT_EQ(quoted("\xc2\x9b"), "\"\\u009b\"");  // C1 control
}

// A missing path is shown as —, and control bytes are escaped. The selector is quoted even when it
// is empty.
TEST(Announcements, Lines) {
  EXPECT_EQ(headsetLine({"hw:1,0", "/dev/input/by-id/x-event-if03", ""}),
            "poste : hw:1,0 (evdev /dev/input/by-id/x-event-if03 · hidraw —)");
  EXPECT_EQ(headsetLine({"hw:2,0", "", "/dev/input/by-id/h\x1b"}), "poste : hw:2,0 (evdev — · hidraw /dev/input/by-id/h\\x1b)");
  EXPECT_EQ(noHeadsetLine(""), "⚠ aucun poste audio duplex (\"\") — intercom en veille (re-scan au tick)");
  EXPECT_EQ(noHeadsetLine("id:Jabra"), "⚠ aucun poste audio duplex (\"id:Jabra\") — intercom en veille (re-scan au tick)");
}

}  // namespace
