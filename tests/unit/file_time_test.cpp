#include "transfer/file_time.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "scratch_dir.hpp"

namespace {

using transfer::SameFileTime;
using transfer::UsableFileTime;

constexpr std::int64_t kNow = 1765600000000;  // 2025-12-13, the clock the table is judged by
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

TEST(FileTimeTest, OnlyTimesAFileCanHaveAreUsed) {
  struct Case {
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {"1546300800000", true},                        // 2019-01-01, a camera's photo
      {"315532800000", true},                         // 1980-01-01T00:00:00Z exactly
      {"315532799999", false},                        // a millisecond before 1980
      {"0", false},                                   // the epoch: an unset clock
      {std::to_string(kNow + kDay), true},            // a day ahead: clocks differ
      {std::to_string(kNow + kDay + 1), false},       // beyond that
      {"-11644473600000", false},                     // 1601-01-01, as some browsers send
      {"NaN", false}, {"", false}, {"12a", false}, {" 1546300800000", false},
      {"1546300800000.5", false}, {"123456789012345678901", false},
  };
  for (const Case& c : cases) {
    std::int64_t ms = -1;
    EXPECT_EQ(UsableFileTime(c.text, kNow, ms), c.usable) << c.text;
    if (c.usable) EXPECT_EQ(std::to_string(ms), c.text);
    if (!c.usable) EXPECT_EQ(ms, -1) << c.text;
  }
}

TEST(FileTimeTest, TimesMatchToTheSecondAndToTwoSecondsOnFat) {
  struct Case {
    std::int64_t held, asked;
    bool fine, coarse;
  };
  const Case cases[] = {
      {1546300800000, 1546300800999, true, true},    // the disk keeps whole seconds
      {1546300800999, 1546300800000, true, true},
      {1546300801000, 1546300800999, false, true},   // the next second
      {1546300800000, 1546300801500, false, true},   // FAT rounded down to an even second
      {1546300802000, 1546300800500, false, true},   // or up
      {1546300802000, 1546300799999, false, false},  // three seconds apart
      {1546300800000, 1546300800000 + kDay, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFileTime(c.held, c.asked, false), c.fine) << c.held << " " << c.asked;
    EXPECT_EQ(SameFileTime(c.held, c.asked, true), c.coarse) << c.held << " " << c.asked;
  }
}

TEST(FileTimeTest, PlatformSetsAndListsWriteTimes) {
  test_support::ScratchDir dir;
  const std::string name = "\xD5\xD5\xC6\xAC.jpg";  // 照片.jpg
  ASSERT_TRUE(platform::WriteFileBytes(dir.Join(name), "photo"));
  ASSERT_TRUE(platform::MakeOneDirectory(dir.Join("folder")));
  ASSERT_TRUE(platform::SetModifiedTime(dir.Join(name), 1546300800123));
  EXPECT_FALSE(platform::SetModifiedTime(dir.Join("missing.jpg"), 1546300800123));
  std::vector<platform::FileFacts> listed;
  ASSERT_TRUE(platform::ListFileFacts(dir.Path(), listed));
  ASSERT_EQ(listed.size(), 1u);  // the folder is not a file
  EXPECT_EQ(listed[0].name, name);
  EXPECT_EQ(listed[0].size, 5);
  EXPECT_EQ(listed[0].modified_ms, 1546300800123);
  EXPECT_FALSE(platform::HasCoarseFileTimes(dir.Path()));
}

}  // namespace
