/*
 * Checks ParseByteRange, RequestedRange and ContentRangeLine. ParseByteRange reads one Range value
 * against a file size into a first position and a length. RequestedRange finds the Range line in a
 * request head. ContentRangeLine formats the matching header. Anything other than a single
 * satisfiable range returns false, which the row labels describe as answering with the whole file.
 */
#include "transfer/byte_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using transfer::ByteRange;

// 5 GiB is 5368709120 bytes, so positions pass the 32-bit limit.
constexpr std::int64_t kFiveGiB = 5LL << 30;

TEST(ByteRangeTest, ParseByteRangeRows) {
  struct Row {
    const char* value;
    std::int64_t size;
    bool found;
    std::int64_t first, length;
  };
  // For a size of 100: "bytes=40-" gives first 40 and length 100 - 40 = 60, and "bytes=-30" gives
  // first 100 - 30 = 70 and length 30. "bytes=50-1000" cuts the last position to 99, so the length
  // is 50. Overlong numbers saturate instead of failing, unless the first position itself is past
  // the end.
  const Row rows[] = {
      // first-last, first-, -suffix
      {"bytes=0-0", 100, true, 0, 1},
      {"bytes=0-99", 100, true, 0, 100},
      {"bytes=10-19", 100, true, 10, 10},
      {"bytes=99-99", 100, true, 99, 1},
      {"bytes=0-", 100, true, 0, 100},
      {"bytes=40-", 100, true, 40, 60},
      {"bytes=-1", 100, true, 99, 1},
      {"bytes=-30", 100, true, 70, 30},
      {"BYTES=1-2", 100, true, 1, 2},
      {"bytes= 1-2", 100, true, 1, 2},
      // a last position past the end, or a suffix longer than the file, is cut to the file
      {"bytes=50-1000", 100, true, 50, 50},
      {"bytes=-1000", 100, true, 0, 100},
      {"bytes=0-99999999999999999999999", 100, true, 0, 100},
      {"bytes=-99999999999999999999999", 100, true, 0, 100},
      // positions beyond 4 GiB
      {"bytes=4294967296-4294967305", kFiveGiB, true, 4294967296LL, 10},
      {"bytes=5368709000-", kFiveGiB, true, 5368709000LL, 120},
      {"bytes=-10", kFiveGiB, true, kFiveGiB - 10, 10},
      // not satisfiable: answered whole
      {"bytes=100-", 100, false, 0, 0},
      {"bytes=100-200", 100, false, 0, 0},
      {"bytes=99999999999999999999999-", 100, false, 0, 0},
      {"bytes=-0", 100, false, 0, 0},
      {"bytes=0-", 0, false, 0, 0},
      {"bytes=-5", 0, false, 0, 0},
      // several ranges: answered whole
      {"bytes=0-1,5-6", 100, false, 0, 0},
      {"bytes=0-1, 5-", 100, false, 0, 0},
      {"bytes=0-1,", 100, false, 0, 0},
      // malformed or another unit
      {"bytes=5-4", 100, false, 0, 0},
      {"bytes=-", 100, false, 0, 0},
      {"bytes=", 100, false, 0, 0},
      {"bytes=5", 100, false, 0, 0},
      {"bytes=1-2-3", 100, false, 0, 0},
      {"bytes=--5", 100, false, 0, 0},
      {"bytes=+1-2", 100, false, 0, 0},
      {"bytes=0x1-2", 100, false, 0, 0},
      {"bytes=1 -2", 100, false, 0, 0},
      {"bytes=1-2 x", 100, false, 0, 0},
      {"bytes 0-1", 100, false, 0, 0},
      {"byte=0-1", 100, false, 0, 0},
      {"items=0-1", 100, false, 0, 0},
      {"", 100, false, 0, 0},
  };
  for (const Row& row : rows) {
    // The range is preset to -7, so a found row that fails to set either field is caught. Fields
    // of refused rows are not checked.
    ByteRange range{-7, -7};
    EXPECT_EQ(transfer::ParseByteRange(row.value, row.size, range), row.found)
        << row.value << " of " << row.size;
    if (!row.found) continue;
    EXPECT_EQ(range.first, row.first) << row.value << " of " << row.size;
    EXPECT_EQ(range.length, row.length) << row.value << " of " << row.size;
  }
}

TEST(ByteRangeTest, RequestedRangeReadsTheHead) {
  struct Row {
    const char* head;
    bool found;
    std::int64_t first;
  };
  // The header name matches in any case, blanks after the colon and at the line's end are allowed,
  // and "bytes=-2" of 100 gives first 98.
  const Row rows[] = {
      {"GET /download/a HTTP/1.1\r\nHost: x\r\nRange: bytes=5-\r\n\r\n", true, 5},
      {"GET /download/a HTTP/1.1\r\nrange:bytes=-2  \r\n\r\n", true, 98},
      {"GET /download/a HTTP/1.1\r\nHost: x\r\n\r\n", false, 0},
      // the first Range line counts; one after the blank line is body, not head
      {"GET /download/a HTTP/1.1\r\nRange: bytes=1-\r\nRange: bytes=2-\r\n\r\n", true, 1},
      {"GET /download/a HTTP/1.1\r\n\r\nRange: bytes=1-\r\n", false, 0},
      // a condition we cannot confirm: the whole file
      {"GET /download/a HTTP/1.1\r\nRange: bytes=1-\r\nIf-Range: \"x\"\r\n\r\n", false, 0},
      {"GET /download/a HTTP/1.1\r\nRange: bytes=1-2,4-5\r\n\r\n", false, 0},
  };
  for (const Row& row : rows) {
    ByteRange range;
    // Every row uses a file size of 100.
    EXPECT_EQ(transfer::RequestedRange(row.head, 100, range), row.found) << row.head;
    if (row.found) EXPECT_EQ(range.first, row.first) << row.head;
  }
}

TEST(ByteRangeTest, ContentRangeLine) {
  // The line is first, first + length - 1, then the total. {0, 1} of 1 gives "0-0/1", and
  // 4294967296 + 1073741824 - 1 = 5368709119.
  EXPECT_EQ(transfer::ContentRangeLine({0, 1}, 1), "Content-Range: bytes 0-0/1\r\n");
  EXPECT_EQ(transfer::ContentRangeLine({4294967296LL, 1073741824LL}, kFiveGiB),
            "Content-Range: bytes 4294967296-5368709119/5368709120\r\n");
}

}  // namespace
