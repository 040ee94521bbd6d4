/*
 * Checks SearchFiles. It lists files but not directories, takes several masks separated by '|',
 * can give full paths, sort by unsigned bytes and recurse into subfolders, and calls an optional
 * drain hook for each name it finds. In the non-recursive calls an earlier list is replaced, while
 * the recursive call keeps an entry already in the list and sorts it with the found names. Each
 * test works in its own ScratchDir.
 */
#include "support/search_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "support/file_system.hpp"

namespace {

using Names = std::vector<std::string>;
using test_support::ScratchDir;

// c.txt, B.txt, a.txt, .hidden, 中.txt, and sub/ holding inner.txt.
void MakeFiles(const ScratchDir& dir) {
  for (const char* name : {"c.txt", "B.txt", "a.txt", ".hidden", "\xD6\xD0.txt"}) {
    ASSERT_TRUE(support::WriteWholeFile(dir.Join(name), name));
  }
  ASSERT_TRUE(support::CreateDirectoryTree(dir.Join("sub")));
  ASSERT_TRUE(support::WriteWholeFile(dir.Join("sub") + support::kPathSeparator + "inner.txt", ""));
}

TEST(SearchFiles, SortsByUnsignedBytesAndSkipsDirectories) {
  ScratchDir dir;
  MakeFiles(dir);
  Names list = {"left over"};
  // The return value is the count found: five files, with the sub directory not counted.
  EXPECT_EQ(support::SearchFiles(dir.Path(), "*.*", list, false, true, false), 5);
  // Hidden (dot) files are listed; upper case before lower case; GBK after ASCII.
  EXPECT_EQ(list, (Names{".hidden", "B.txt", "a.txt", "c.txt", "\xD6\xD0.txt"}));

  Names with_separator;
  // A folder given with a trailing separator must still give full paths with a single separator
  // between folder and name.
  support::SearchFiles(dir.Path() + support::kPathSeparator, "*.*", with_separator, true, true,
                       false);
  ASSERT_EQ(with_separator.size(), 5u);
  EXPECT_EQ(with_separator[1], dir.Join("B.txt"));  // exactly one separator
}

TEST(SearchFiles, EmptyOrMissingDirectoryGivesNothing) {
  ScratchDir dir;
  Names list = {"left over"};
  EXPECT_EQ(support::SearchFiles(dir.Path(), "*.*", list, false, true, false), 0);
  EXPECT_TRUE(list.empty());
  // Both a missing folder and an empty path give a count of 0 rather than an error.
  EXPECT_EQ(support::SearchFiles(dir.Join("missing"), "*.*", list, false, true, false), 0);
  EXPECT_EQ(support::SearchFiles("", "*.*", list, false, true, false), 0);
}

TEST(SearchFiles, MasksAreSearchedInTurnAndMayRepeatAName) {
  ScratchDir dir;
  for (const char* name : {"a.txt", "b.log", "c.txt", "d.bin"}) {
    ASSERT_TRUE(support::WriteWholeFile(dir.Join(name), ""));
  }
  Names list;
  // Masks run one after another, each adding its own matches, so a.txt, found by both *.txt and
  // a*, appears twice. Sorting is off, so only the first mask's two names are sorted before
  // comparing; the system decides their order.
  EXPECT_EQ(support::SearchFiles(dir.Path(), "*.txt|*.log|a*", list, false, false, false), 4);
  ASSERT_EQ(list.size(), 4u);
  std::sort(list.begin(), list.begin() + 2);  // the system's order within one mask
  EXPECT_EQ(list, (Names{"a.txt", "c.txt", "b.log", "a.txt"}));

  // With sorting on, the whole list is sorted, including the repeated a.txt.
  support::SearchFiles(dir.Path(), "*.txt|a*", list, false, true, false);
  EXPECT_EQ(list, (Names{"a.txt", "a.txt", "c.txt"}));
}

TEST(SearchFiles, RecursionAddsSubdirectoryFiles) {
  ScratchDir dir;
  MakeFiles(dir);
  Names list = {"kept"};
  // Recursion adds inner.txt by its bare name.
  support::SearchFiles(dir.Path(), "*.txt", list, false, true, true);
  EXPECT_EQ(list, (Names{"B.txt", "a.txt", "c.txt", "inner.txt", "kept", "\xD6\xD0.txt"}));

  list.clear();
  support::SearchFiles(dir.Path(), "inner*", list, true, false, true);
  const std::string sep(1, support::kPathSeparator);
  EXPECT_EQ(list, (Names{dir.Join("sub") + sep + "inner.txt"}));
}

TEST(SearchFiles, DrainHookRunsOncePerNameFound) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(support::WriteWholeFile(dir.Join(name), ""));
  int drained = 0;
  // The drain hook is process-wide. It is reset to an empty function before counting, so the
  // second search must not call it.
  support::SetSearchEventDrain([&drained] { ++drained; });
  Names list;
  support::SearchFiles(dir.Path(), "*.*", list, false, true, false);
  support::SetSearchEventDrain({});
  EXPECT_EQ(drained, 3);
  support::SearchFiles(dir.Path(), "*.*", list, false, true, false);
  EXPECT_EQ(drained, 3);
}

}  // namespace
