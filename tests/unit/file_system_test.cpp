/*
 * Checks the support file functions, which take paths as GBK byte strings, against what the system
 * itself sees. Names must reach the disk as Unicode and be found again by their GBK spelling.
 * Queries must tell files, directories and missing paths apart. Whole-file reads and writes must
 * replace content and keep every byte. Each test works inside its own ScratchDir.
 */
#include "support/file_system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_dir.hpp"

namespace {

using support::kPathSeparator;
using test_support::ScratchDir;

const std::string kZhongTxt = "\xD6\xD0.txt";  // 中.txt in GBK

// The GBK name is stored as a single Unicode name. The test confirms this by listing the folder
// and comparing the name as UTF-16 and as UTF-8.
TEST(FileSystemNames, GbkNameReachesTheSystemAsUnicode) {
  ScratchDir dir;
  ASSERT_TRUE(support::WriteWholeFile(dir.Join(kZhongTxt), "hi"));
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Fs())) {
    ++seen;
    EXPECT_EQ(entry.path().filename().u16string(), u"\u4E2D.txt");
    EXPECT_EQ(entry.path().filename().u8string(), "\xE4\xB8\xAD.txt");
  }
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(support::FileExists(dir.Join(kZhongTxt)));
  EXPECT_EQ(support::ReadWholeFile(dir.Join(kZhongTxt)), "hi");
  EXPECT_EQ(support::FileSizeOf(dir.Join(kZhongTxt)), 2);
  EXPECT_TRUE(support::RemoveFile(dir.Join(kZhongTxt)));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Fs()));
}

// A name created through the system's own Unicode API must be reachable by its GBK spelling.
TEST(FileSystemNames, UnicodeNameFromTheSystemIsFoundByItsGbkName) {
  ScratchDir dir;
  std::ofstream(dir.Fs() / std::filesystem::u8path("\xE6\x96\x87.txt")) << "abc";
  EXPECT_TRUE(support::FileExists(dir.Join("\xCE\xC4.txt")));  // 文.txt
  EXPECT_EQ(support::ReadWholeFile(dir.Join("\xCE\xC4.txt")), "abc");
}

// FileSizeOf gives -1 for anything that is not an existing regular file. A name with an embedded
// NUL or unconvertible bytes names nothing, rather than being cut short.
TEST(FileSystemQueries, TellFilesFromDirectoriesAndMissingPaths) {
  ScratchDir dir;
  ASSERT_TRUE(support::WriteWholeFile(dir.Join("f.txt"), "12345"));
  std::filesystem::create_directory(dir.Fs() / "d");
  const struct {
    std::string path;
    bool file, directory;
    long long size;
  } cases[] = {
      {dir.Join("f.txt"), true, false, 5},
      {dir.Join("d"), false, true, -1},
      {dir.Path(), false, true, -1},
      {dir.Join("missing"), false, false, -1},
      {dir.Join("*.txt"), false, false, -1},       // wildcards are not honoured
      {dir.Join("f\x81\x30.txt"), false, false, -1},  // GBK that does not convert names nothing
      {std::string("f.txt\0x", 7), false, false, -1},
      {"", false, false, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(support::DirectoryExists(c.path), c.directory) << c.path;
    EXPECT_EQ(support::FileSizeOf(c.path), c.size) << c.path;
  }
}

TEST(FileSystemFiles, WriteReplacesReadReturnsEveryByteRemoveDeletesOnlyFiles) {
  ScratchDir dir;
  std::string big(1 << 20, '\0');
  // i * 7 with 7 odd covers all 256 byte values, zero included, so a read that stopped at a NUL
  // would fail.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(support::WriteWholeFile(dir.Join("b.bin"), big));
  EXPECT_EQ(support::ReadWholeFile(dir.Join("b.bin")), big);
  // A second write must replace the content, not append to it; "x" after 1 MiB must read back as
  // one byte.
  ASSERT_TRUE(support::WriteWholeFile(dir.Join("b.bin"), "x"));
  EXPECT_EQ(support::ReadWholeFile(dir.Join("b.bin")), "x");
  ASSERT_TRUE(support::WriteWholeFile(dir.Join("b.bin"), ""));
  EXPECT_EQ(support::FileSizeOf(dir.Join("b.bin")), 0);

  EXPECT_TRUE(support::RemoveFile(dir.Join("b.bin")));
  EXPECT_FALSE(support::RemoveFile(dir.Join("b.bin")));
  // A missing file reads as empty, just like an empty file, so ReadWholeFile cannot tell the two
  // apart.
  EXPECT_EQ(support::ReadWholeFile(dir.Join("b.bin")), "");
  // WriteWholeFile does not create missing parent folders.
  EXPECT_FALSE(support::WriteWholeFile(dir.Join("no") + kPathSeparator + "b.bin", "x"));
  std::filesystem::create_directory(dir.Fs() / "d");
  // RemoveFile refuses to delete a folder and leaves it in place.
  EXPECT_FALSE(support::RemoveFile(dir.Join("d")));
  EXPECT_TRUE(support::DirectoryExists(dir.Join("d")));
  EXPECT_EQ(support::ReadWholeFile(dir.Join("d")), "");
}

TEST(FileSystemTree, CreatesEveryLevelAndIsIdempotent) {
  ScratchDir dir;
  const std::string sep(1, kPathSeparator);
  const std::string tree = dir.Join("x") + sep + "\xD6\xD0" + sep + "download" + sep;
  EXPECT_TRUE(support::CreateDirectoryTree(tree));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Fs() / "x" / std::filesystem::u8path("\xE4\xB8\xAD") / "download"));
  // Creating a tree that already exists succeeds again.
  EXPECT_TRUE(support::CreateDirectoryTree(tree));
  EXPECT_TRUE(support::CreateDirectoryTree(dir.Join("y")));  // no trailing separator

  // A file in the way leaves the tree uncreated; nothing is created for 1-2 characters.
  ASSERT_TRUE(support::WriteWholeFile(dir.Join("f"), ""));
  EXPECT_FALSE(support::CreateDirectoryTree(dir.Join("f") + sep + "g" + sep));
  // A one-character path is refused, and nothing is created in the working directory.
  EXPECT_FALSE(support::CreateDirectoryTree("q"));
  EXPECT_FALSE(std::filesystem::exists("q"));
}

TEST(FileSystemPlaces, RunAndDownloadDirectories) {
  const std::string& run = support::RunDirectory();
  ASSERT_FALSE(run.empty());
  // RunDirectory has no trailing separator while DownloadDirectory has one, so the two join with
  // file names differently.
  EXPECT_NE(run.back(), kPathSeparator);
  EXPECT_TRUE(support::DirectoryExists(run));
  const std::string sep(1, kPathSeparator);
  EXPECT_EQ(support::DownloadDirectory(), run + sep + "download" + sep);
}

}  // namespace
