/*
 * Checks the text search helpers against tables of cases, naming each row in its failure message.
 * The rows pin down the contract: positions are 1-based, a miss gives -1 or an empty string, and a
 * start below one acts as one. A GBK lead byte takes its trail byte with it, so a trail byte never
 * starts a match and is never case-folded. TextOf is checked separately to stop at the first NUL.
 */
#include "support/text_search.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::FindText;
using support::TextBetween;
using support::TextOf;

// "\x81\x41" and "\x81\x61" are GBK characters whose trail bytes read as ASCII 'A' and 'a';
// "\xD6\xD0" is GBK for the character for "middle".
struct FindRow {
  const char* name;
  std::string text;
  std::string needle;
  // A 1-based position where the search begins, and a match may start exactly there: with
  // "abcabc", "bc" and 5 the result is 5, while 6 leaves no room for the needle and gives -1.
  long long start;
  bool ignore_case;
  // The 1-based position of the match, or -1 when there is none, which includes an empty needle.
  long long expected;
};

TEST(TextSearchTest, FindTextRows) {
  const FindRow rows[] = {
      {"plain", "abcabc", "ca", 1, false, 3},
      {"missing", "abcabc", "x", 1, false, -1},
      {"empty needle", "abc", "", 1, false, -1},
      {"empty text", "", "a", 1, false, -1},
      {"needle longer than text", "ab", "abc", 1, false, -1},
      {"from start", "abcabc", "bc", 5, false, 5},
      {"start past last fit", "abcabc", "bc", 6, false, -1},
      {"start past end", "abc", "c", 9, false, -1},
      {"start below one", "abc", "a", -7, false, 1},
      {"match at the very end", "xxab", "ab", 1, false, 3},
      {"case differs", "get / http/1.1", "GET / HTTP/1.1", 1, false, -1},
      {"case ignored", "get / http/1.1", "GET / HTTP/1.1", 1, true, 1},
      {"trail byte never starts a match", "\x81\x41", "A", 1, false, -1},
      {"next character after a pair", "\x81\x41" "A", "A", 1, false, 3},
      {"trail byte not folded", "\x81\x61", "\x81\x41", 1, true, -1},
      {"folded letter inside a GBK needle", "\xD6\xD0" "a", "\xD6\xD0" "A", 1, true, 1},
      {"high bytes compare exactly", "\xC4\x41", "\xE4\x41", 1, true, -1},
      {"lead byte at the end", "ab\xD6", "\xD6", 1, false, 3},
      {"pair hides a candidate", "\xD6\xD6\xD0", "\xD6\xD0", 1, false, -1},
      {"NUL is an ordinary byte", std::string("a\0b", 3), std::string("\0b", 2), 1, false, 2},
  };
  // Each row is checked on its own, so one failing row does not hide the others.
  for (const FindRow& row : rows) {
    EXPECT_EQ(FindText(row.text, row.needle, row.start, row.ignore_case), row.expected)
        << row.name;
  }
}

struct BetweenRow {
  const char* name;
  std::string text;
  std::string start_marker;
  std::string end_marker;
  // Also 1-based: from 2 in "a=1&a=2&" the first "a=" at 1 is skipped, so the value is "2".
  long long start;
  bool ignore_case;
  // Empty whenever either marker is missing or empty. The end marker is sought only after the
  // whole start marker, so in "a=&" with start marker "a=&" the "&" inside it does not count.
  std::string expected;
};

TEST(TextSearchTest, TextBetweenRows) {
  const BetweenRow rows[] = {
      {"value", "auth_token=secret\r\nX", "auth_token=", "\r\n", 1, false, "secret"},
      {"end missing", "auth_token=secret", "auth_token=", "\r\n", 1, false, ""},
      {"start missing", "token=secret\r\n", "auth_token=", "\r\n", 1, false, ""},
      {"end right after start", "a=\r\n", "a=", "\r\n", 1, false, ""},
      {"start marker at the end", "xa=", "a=", "&", 1, false, ""},
      {"end before start is skipped", "& a=1&", "a=", "&", 1, false, "1"},
      {"end marker overlapping start", "a=&", "a=&", "&", 1, false, ""},
      {"first of several", "a=1&a=2&", "a=", "&", 1, false, "1"},
      {"start position skips one", "a=1&a=2&", "a=", "&", 2, false, "2"},
      {"start position below one", "a=1&", "a=", "&", 0, false, "1"},
      {"start position past end", "a=1&", "a=", "&", 9, false, ""},
      {"case matters by default", "GET /Download/x HTTP/1.1", "GET /download/", " HTTP/1.1", 1,
       false, ""},
      {"case ignored for both markers", "get /x?f=1 http/1.1", "?", " HTTP/", 1, true, "f=1"},
      {"GBK value kept whole", "n=\xD6\xD0\xCE\xC4&", "n=", "&", 1, false, "\xD6\xD0\xCE\xC4"},
      {"end marker not found on a trail byte", "n=\x81\x41" "A", "n=", "A", 1, false, "\x81\x41"},
      {"empty end marker", "a=1", "a=", "", 1, false, ""},
      {"empty start marker", "a=1", "", "1", 1, false, ""},
  };
  for (const BetweenRow& row : rows) {
    EXPECT_EQ(TextBetween(row.text, row.start_marker, row.end_marker, row.start, row.ignore_case),
              row.expected)
        << row.name;
  }
}

TEST(TextSearchTest, TextOfEndsAtFirstNul) {
  // The explicit length keeps the embedded NUL in the string, so TextOf must drop " POST" itself.
  EXPECT_EQ(TextOf(std::string("GET /\0POST", 10)), "GET /");
  EXPECT_EQ(TextOf(std::string("\0abc", 4)), "");
  EXPECT_EQ(TextOf("no nul"), "no nul");
  EXPECT_EQ(TextOf(""), "");
}

}  // namespace
