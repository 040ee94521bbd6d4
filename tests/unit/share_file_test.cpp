/*
 * Checks how local files and folders are shared into a download folder. ShareFile links a source
 * there under a free name, and treats an entry that is the same file, or holds the same bytes, as
 * already shared. SameContent, CopyFileKeepingTime and RenameNoReplace are checked on their own.
 * ListShareItems turns a folder tree into flat names joined with '-', skipping dot entries and one
 * given folder, and LastPathPart and SplitPaths split up dropped path text.
 */
#include "sharing/share_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_share.hpp"
#include "scratch_dir.hpp"
#include "sharing/handover.hpp"
#include "sharing/share_list.hpp"
#include "support/file_system.hpp"

namespace {

namespace fs = std::filesystem;
using sharing::ShareResult;

// Two scratch folders: a source and download/, both on the scratch volume.
struct ShareDirs {
  test_support::ScratchDir source, download;
  // Ends in a separator, the form that ShareFile takes and that the tests append names to.
  std::string Folder() const { return download.Path() + support::kPathSeparator; }
};

void Write(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(support::WriteWholeFile(path, bytes));
}

// Goes through a UTF-8 std::filesystem path because the program's paths are GBK text.
fs::file_time_type ModifiedAt(const std::string& gbk_path) {
  return fs::last_write_time(fs::u8path(support::GbkToUtf8(gbk_path)));
}

TEST(ShareFile, LinksThenKeepsBothOnAClashAndNeverSharesTwice) {
  ShareDirs dirs;
  const std::string photo = dirs.source.Join("照片.jpg");
  Write(photo, "photo bytes");
  Write(dirs.Folder() + "照片.jpg", "other bytes");  // a phone's upload of the same name
  // The plain name already holds different bytes, so ShareFile uses the name with " (2)" before
  // the extension and links rather than copies, as the SameFile check confirms.
  sharing::ShareOutcome first = sharing::ShareFile(photo, dirs.Folder(), "照片.jpg", {});
  EXPECT_EQ(first.result, ShareResult::kLinked);
  EXPECT_EQ(first.name, "照片 (2).jpg");
  EXPECT_TRUE(platform::SameFile(photo, dirs.Folder() + "照片 (2).jpg"));
  EXPECT_EQ(support::ReadWholeFile(dirs.Folder() + "照片.jpg"), "other bytes");  // never replaced
  // Sharing the same source again finds its link under the numbered name and reports kAlreadyThere
  // instead of making a third name.
  sharing::ShareOutcome again = sharing::ShareFile(photo, dirs.Folder(), "照片.jpg", {});
  EXPECT_EQ(again.result, ShareResult::kAlreadyThere);
  EXPECT_EQ(again.name, "照片 (2).jpg");
}

TEST(ShareFile, AFileWithTheSameBytesCountsAsShared) {
  ShareDirs dirs;
  const std::string source = dirs.source.Join("a.txt");
  Write(source, "same");
  Write(dirs.Folder() + "a.txt", "same");
  // An existing, separate file with equal bytes counts as this share, so no numbered name is made.
  sharing::ShareOutcome outcome = sharing::ShareFile(source, dirs.Folder(), "a.txt", {});
  EXPECT_EQ(outcome.result, ShareResult::kAlreadyThere);
  EXPECT_EQ(outcome.name, "a.txt");
  EXPECT_FALSE(support::FileExists(dirs.Folder() + "a (2).txt"));
}

TEST(ShareFile, SameContentComparesEveryByte) {
  ShareDirs dirs;
  // 3 MiB of equal bytes, so a difference in the very last byte must still be found. A shorter
  // file and a missing one both compare unequal.
  std::string big(3 << 20, 'x');
  Write(dirs.source.Join("one"), big);
  Write(dirs.source.Join("two"), big);
  big[big.size() - 1] = 'y';
  Write(dirs.source.Join("three"), big);
  Write(dirs.source.Join("short"), "x");
  EXPECT_TRUE(sharing::SameContent(dirs.source.Join("one"), dirs.source.Join("two")));
  EXPECT_FALSE(sharing::SameContent(dirs.source.Join("one"), dirs.source.Join("three")));
  EXPECT_FALSE(sharing::SameContent(dirs.source.Join("one"), dirs.source.Join("short")));
  EXPECT_FALSE(sharing::SameContent(dirs.source.Join("one"), dirs.source.Join("missing")));
}

TEST(ShareFile, ACopyKeepsTheModificationTimeAndNeverOverwrites) {
  ShareDirs dirs;
  const std::string source = dirs.source.Join("v.bin");
  Write(source, std::string(20 << 20, 'v'));
  // About 400 days in the past, so a copy stamped with the current time would differ by far more
  // than the under-one-second gap allowed below.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(fs::u8path(support::GbkToUtf8(source)), old_time);
  std::vector<std::int64_t> reports;
  const std::string copy = dirs.Folder() + "v.bin";
  // The progress callback gets a byte count and returns true to go on. At least one report is
  // expected for 20 MiB.
  ASSERT_TRUE(platform::CopyFileKeepingTime(source, copy, [&](std::int64_t copied) {
    reports.push_back(copied);
    return true;
  }));
  EXPECT_EQ(support::FileSizeOf(copy), 20 << 20);
  EXPECT_FALSE(reports.empty());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(ModifiedAt(copy) - old_time).count(), 0);
  // A second copy onto the now-taken name fails and leaves the first copy at full size.
  // RenameNoReplace onto it also fails, and the source stays where it was.
  EXPECT_FALSE(platform::CopyFileKeepingTime(source, copy, {}));  // the name is taken
  EXPECT_EQ(support::FileSizeOf(copy), 20 << 20);
  Write(dirs.source.Join("x"), "x");
  EXPECT_FALSE(platform::RenameNoReplace(dirs.source.Join("x"), copy));
  EXPECT_TRUE(support::FileExists(dirs.source.Join("x")));
}

TEST(ShareList, FoldersAreSharedFlatUnderTheirNames) {
  test_support::ScratchDir dir;
  const std::string album = dir.Join("相册");
  ASSERT_TRUE(support::CreateDirectoryTree(album + support::kPathSeparator + "2026"));
  ASSERT_TRUE(support::CreateDirectoryTree(album + support::kPathSeparator + ".git"));
  Write(album + support::kPathSeparator + "a.jpg", "a");
  Write(album + support::kPathSeparator + "2026" + support::kPathSeparator + "a.jpg", "b");
  Write(album + support::kPathSeparator + ".DS_Store", "hidden");
  Write(album + support::kPathSeparator + ".git" + support::kPathSeparator + "HEAD", "hidden");
  Write(dir.Join("单个.txt"), "one");
  std::vector<sharing::ShareItem> items;
  // A folder named with a trailing separator still gets its last part as the prefix. Dot files and
  // the .git folder are not listed, and a missing path returns false.
  EXPECT_TRUE(sharing::ListShareItems(album + support::kPathSeparator, "", items));
  EXPECT_TRUE(sharing::ListShareItems(dir.Join("单个.txt"), "", items));
  EXPECT_FALSE(sharing::ListShareItems(dir.Join("missing"), "", items));
  std::vector<std::string> names;
  for (const sharing::ShareItem& item : items) names.push_back(item.name);
  // Only the folder's items are sorted; the single file, added last, stays at the end.
  std::sort(names.begin(), names.end() - 1);
  EXPECT_EQ(names, (std::vector<std::string>{"相册-2026-a.jpg", "相册-a.jpg", "单个.txt"}));
  items.clear();
  // The folder to skip (download/ itself, inside a dropped folder) is never entered.
  EXPECT_TRUE(sharing::ListShareItems(album, album + support::kPathSeparator + "2026", items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "相册-a.jpg");
}

TEST(ShareList, LastPathPart) {
  EXPECT_EQ(sharing::LastPathPart("/home/u/a.txt"), "a.txt");
  // Trailing separators, even doubled, are dropped before the last part is taken. SplitPaths
  // splits on both CRLF and LF and drops empty lines.
  EXPECT_EQ(sharing::LastPathPart("/home/u/dir//"), "dir");
  EXPECT_EQ(sharing::LastPathPart("a"), "a");
  EXPECT_EQ(sharing::SplitPaths("/a\r\n\r\n/b c\n/d"), (std::vector<std::string>{"/a", "/b c", "/d"}));
}

}  // namespace
