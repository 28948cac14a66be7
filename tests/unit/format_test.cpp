/*
 * Tests strprintf: printf-style formatting into a std::string, complete output beyond any fixed
 * buffer, and a decimal point whatever the current locale. CommaLocaleTest builds fr_FR.UTF-8 once
 * per suite with localedef into a temporary directory that LOCPATH points to and switches the
 * whole process to it. When that fails, every test in the suite is skipped, and each test first
 * checks that the locale really writes a comma.
 */
#include "common/format.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct FormatCase {
  std::string got;
  std::string want;
};

TEST(StrprintfTest, FormatsLikePrintf) {
  const FormatCase cases[] = {
      {orvane::strprintf("%d|%s|%c", -42, "abc", 'z'), "-42|abc|z"},
      {orvane::strprintf("%.1f", 1.25), "1.2"},
      {orvane::strprintf("%5.2f Mb/s", 3.14159), " 3.14 Mb/s"},
      {orvane::strprintf("%4.0f fps", 29.6), "  30 fps"},
      {orvane::strprintf("%lld", static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
      {orvane::strprintf("%s", ""), ""},
      {orvane::strprintf("100%%"), "100%"},
      {orvane::strprintf("%s — %s", "é", "→"), "é — →"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StrprintfTest, LongOutputIsComplete) {
  // Longer than any small internal buffer, with a marker at the very end.
  const std::string big(5000, 'x');
  const std::string out = orvane::strprintf("<%s|%d>", big.c_str(), 7);
  EXPECT_EQ(out, "<" + big + "|7>");
}

// Runs under a locale whose decimal separator is a comma, built for the test with localedef
// into a private directory (the machine may have no such locale installed).
class CommaLocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The returned path is newly allocated, so it is copied into dir_ and freed.
    gchar* dir = g_dir_make_tmp("orvane-locale-XXXXXX", nullptr);
    if (dir == nullptr) return;
    dir_ = dir;
    g_free(dir);
    const std::string out = dir_ + "/fr_FR.UTF-8";
    const gchar* argv[] = {"localedef", "-i", "fr_FR", "-f", "UTF-8", out.c_str(), nullptr};
    gint status = -1;
    const gboolean started = g_spawn_sync(
        nullptr, const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    // A failure to spawn or a non-zero exit leaves ready_ false, and SetUp then skips.
    if (!started || !g_spawn_check_wait_status(status, nullptr)) return;
    // LOCPATH makes setlocale look for fr_FR.UTF-8 in the private directory.
    setenv("LOCPATH", dir_.c_str(), 1);
    ready_ = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
  }
  static void TearDownTestSuite() {
    // Puts the C locale back for whatever runs after the suite.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no comma locale could be built (localedef missing?)";
    char probe[32];
    // Shows that the process locale itself writes a comma, so a point from strprintf below is
    // strprintf's own doing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the test locale does not write a decimal comma";
  }

  static inline std::string dir_;
  static inline bool ready_ = false;
};

TEST_F(CommaLocaleTest, DecimalPointWhateverTheLocale) {
  EXPECT_EQ(orvane::strprintf("%.1f", 1.5), "1.5");
  EXPECT_EQ(orvane::strprintf("gain %.1f dB, %g, %.4f", -6.0, 0.25, 1.0),
            "gain -6.0 dB, 0.25, 1.0000");
}

TEST_F(CommaLocaleTest, LeavesTheCallersLocaleInPlace) {
  (void)orvane::strprintf("%.1f", 1.5);
  char after[32];
  // Plain snprintf after the call still writes a comma, so strprintf did not leave the process
  // locale changed.
  std::snprintf(after, sizeof after, "%.1f", 2.5);
  EXPECT_STREQ(after, "2,5");
}

TEST_F(CommaLocaleTest, OtherThreadsGetTheDecimalPointToo) {
  std::string fromThread;
  // A thread started after the switch shares the comma locale, and strprintf must still write a
  // point there.
  std::thread t([&] { fromThread = orvane::strprintf("%.2f", 0.5); });
  t.join();
  EXPECT_EQ(fromThread, "0.50");
}

}  // namespace
