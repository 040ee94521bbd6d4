#include "support/safe_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "support/file_system.hpp"
#include "support/search_files.hpp"

namespace {

const std::string kAccepted[] = {
    "a.txt",
    "photo 1.jpg",
    ".hidden",
    "..a",
    "a..b",
    "console.txt",
    "COM10",
    "LPT0.txt",
    "\xD6\xD0\xCE\xC4.txt",  // 中文.txt
    "\x81\x5C.txt",          // trail byte 0x5C is part of a character, not "\"
    "\xB1\x7C",              // trail byte 0x7C is not "|"
    "\x80.txt",              // euro sign
    "a+b (2)&c#d.txt",
    "it's 100%;x=1.txt",
};

// Refused on every system: the separator, control bytes, dot names, and GBK that does not
// convert whole.
const std::string kRefused[] = {
    "", ".", "..", "a/b", "../x", "/etc", "a\tb", "a\x01", std::string("a\0b", 3), "a\x7F",
    "\xA3\x5C",      // user-defined area: glibc refuses it, Windows reads it as private use
    "a\xD6",         // lead byte without its trail byte
    "a\x81\x30" "b",  // not a GBK pair
    "\xFF",
};

// Names only Windows keeps from being files: plain names on POSIX, which can list them.
const std::string kWindowsReserved[] = {
    "a\\b", "..\\x", "C:x", "a:stream", "*.txt", "a?.txt", "what?.txt", "a<b", "a>b", "a\"b",
    "a|b", "x|y.txt", "<i>'q.txt", "a.", "a ", "...", "nul", "NUL.txt", "Com1", "lpt9.log",
    "con .txt", "aux", "CONIN$",
};

const bool kOnWindows = support::kPathSeparator == '\\';

TEST(SafeName, AcceptsPlainNamesAndRefusesEverythingElse) {
  for (const std::string& name : kAccepted) EXPECT_TRUE(support::IsSafeFileName(name)) << name;
  for (const std::string& name : kRefused) EXPECT_FALSE(support::IsSafeFileName(name)) << name;
}

TEST(SafeName, WindowsReservedNamesFollowTheRunningSystem) {
  for (const std::string& name : kWindowsReserved) {
    EXPECT_EQ(support::IsSafeFileName(name), !kOnWindows) << name;
  }
}

TEST(SafeName, AcceptedNameNamesOneEntryDirectlyInsideTheFolder) {
  test_support::ScratchDir dir;
  std::string download = dir.Path() + support::kPathSeparator + "download";
  ASSERT_TRUE(support::CreateDirectoryTree(download));
  download += support::kPathSeparator;
  std::vector<std::string> names(std::begin(kAccepted), std::end(kAccepted));
  if (!kOnWindows) {
    names.insert(names.end(), std::begin(kWindowsReserved), std::end(kWindowsReserved));
  }
  for (const std::string& name : names) {
    ASSERT_TRUE(support::WriteWholeFile(download + name, name)) << name;
    std::vector<std::string> inside, outside;
    support::SearchFiles(download, "*", inside, false, true, false);
    support::SearchFiles(dir.Path(), "*", outside, false, true, false);
    EXPECT_EQ(inside, std::vector<std::string>{name});
    EXPECT_TRUE(outside.empty()) << name;
    EXPECT_EQ(support::ReadWholeFile(download + name), name);
    EXPECT_TRUE(support::RemoveFile(download + name)) << name;
  }
}

}  // namespace
