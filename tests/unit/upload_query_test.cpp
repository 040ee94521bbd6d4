#include "transfer/upload_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace transfer;

TEST(UploadQueryTest, FindBytesRows) {
  struct Row {
    std::string haystack, needle;
    long long start, expected;
  };
  const Row rows[] = {
      {"abcabc", "ca", 0, 3},
      {"abcabc", "x", 0, -1},
      {"abcabc", "", 0, -1},
      {"", "a", 0, -1},
      {"abcabc", "bc", 5, 5},
      {"abcabc", "bc", 6, -1},
      {"abcabc", "ab", 1, 1},
      {"abcabc", "ab", -4, 1},
      {"abcabc", "c", 99, -1},
      {"abc", "abcd", 0, -1},
      {"abCabc", "Cab", 0, 3},
      {"abCabc", "cab", 0, -1},
      {std::string("\0\0x", 3), std::string("\0x", 2), 0, 2},
      // No GBK stepping for bytes: a match may start on a trail byte.
      {"\x81\x41", "A", 0, 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FindBytes(row.haystack, row.needle, row.start), row.expected)
        << row.haystack << " / " << row.needle << " from " << row.start;
  }
}

TEST(UploadQueryTest, BytesLeftAndRightRows) {
  struct Row {
    long long count;
    std::string left, right;
  };
  const Row rows[] = {
      {9, "hello", "hello"}, {5, "hello", "hello"}, {2, "he", "lo"},
      {1, "h", "o"},         {0, "", ""},           {-3, "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(BytesLeft("hello", row.count), row.left) << row.count;
    EXPECT_EQ(BytesRight("hello", row.count), row.right) << row.count;
  }
  EXPECT_EQ(BytesLeft("", 3), "");
  EXPECT_EQ(BytesRight("", 3), "");
  EXPECT_EQ(BytesRight(std::string("a\0b", 3), 2), std::string("\0b", 2));
}

TEST(UploadQueryTest, TextAfterLastRows) {
  struct Row {
    std::string text, marker, expected;
  };
  const Row rows[] = {
      {"a=1&a=2", "a=", "2"},
      {"a=1&b=2", "c=", ""},
      {"x=", "x=", ""},
      {"aaab", "aa", "b"},  // overlapping hits: the last starts at the second byte
      {"A=1", "a=", ""},   // case matters
      {"k=1\x81\x40k=2", "k=", "2"},  // a whole GBK pair is stepped over
      {"k=1\x81\x40k=", "k=", ""},
      {"a=1", "", ""},
      // The second "A" is the trail byte of a GBK pair and cannot start a match.
      {"A1\x81" "A2", "A", "1\x81" "A2"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TextAfterLast(row.text, row.marker), row.expected) << row.text;
  }
}

TEST(UploadQueryTest, QueryFieldRows) {
  const std::string line = "POST /upload/?file=a%20b.txt&file_size=1234 HTTP/1.1\r\nHost: x\r\n";
  struct Row {
    std::string request, name, expected;
  };
  const Row rows[] = {
      {line, "file", "a%20b.txt"},
      {line, "file_size", "1234"},  // last field: found by the fallback
      {line, "FILE", "a%20b.txt"},  // first search ignores case
      {line, "FILE_SIZE", ""},      // the fallback does not
      {line, "size", "1234"},       // a name matches inside a longer one
      {line, "missing", ""},
      {"POST /upload/?file=&file_size=7 HTTP/1.1\r\n", "file", "&file_size=7"},
      {"POST /upload/?file=a&b.txt&file_size=3 HTTP/1.1\r\n", "file", "a"},
      {"POST /upload/?file=\xD6\xD0.txt&file_size=3 HTTP/1.1\r\n", "file", "\xD6\xD0.txt"},
      {"POST /upload/file=a.txt HTTP/1.1\r\n", "file", ""},          // no "?"
      {"POST /upload/?file=a.txt\r\nX: 1 2\r\n", "file", ""},        // no space after "?"
      {"GET / HTTP/1.1\r\nReferer: http://h/?file=x y\r\n", "file", ""},  // only the first line
      {"", "file", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(QueryFieldOf(row.request, row.name), row.expected) << row.request << " / " << row.name;
  }
  EXPECT_EQ(RequestQueryOf(line), "file=a%20b.txt&file_size=1234");
}

TEST(UploadQueryTest, SharedRequestTextIsReadWhole) {
  SetRequestText("POST /upload/?file=a.txt&file_size=5 HTTP/1.1\r\n");
  EXPECT_EQ(RequestQuery(), "file=a.txt&file_size=5");
  EXPECT_EQ(QueryField("file"), "a.txt");

  // Writers and readers race on the shared text; a reader must always see one whole text.
  const std::string texts[] = {"POST /u/?file=short&file_size=1 HTTP/1.1\r\n",
                               "POST /u/?file=" + std::string(300, 'L') + "&file_size=2 HTTP/1.1\r\n"};
  std::vector<std::thread> threads;
  std::vector<int> torn(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        SetRequestText(texts[(i + t) % 2]);
        std::string size = QueryField("file_size");
        std::string name = QueryField("file");
        if ((size != "1" && size != "2") || (name != "short" && name != std::string(300, 'L'))) {
          ++torn[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(torn[t], 0) << "thread " << t;
  SetRequestText("");
  EXPECT_EQ(QueryField("file"), "");
}

}  // namespace
