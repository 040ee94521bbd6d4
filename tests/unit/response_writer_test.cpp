/*
 * Checks the HTTP answer builders byte for byte: BuildResponse and BuildResponseHead must give a
 * status line, a Time header, Content-Length, the fixed headers, then the caller's extra headers,
 * a blank line and the body. The Time header reads the clock, so each build is bracketed by two
 * HttpDate calls and ExpectResponse accepts either date. HttpDate is also checked on fixed std::tm
 * values and against the platform's local clock, and TwoDigits on its zero padding.
 */
#include "http/response_writer.hpp"

#include <gtest/gtest.h>

#include "platform/clock.hpp"

#include <string>

namespace {

// Sets only the fields the date cases need. Month is 1-based here and becomes tm's 0-based tm_mon,
// and year becomes years since 1900. The weekday is taken as given, not computed from the date, so
// each case supplies its own.
std::tm MakeTm(int year, int month, int day, int wday, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The date changes between calls only at a second boundary: accept either side of it.
void ExpectResponse(const std::string& response, const std::string& status, const std::string& length,
                    const std::string& extra, const std::string& body, const std::string& date_before,
                    const std::string& date_after) {
  // Everything after the date is fixed except length, extra and body. Extra sits between the fixed
  // headers and the blank line that ends the head, so an empty extra puts the closing CRLF right
  // after the last fixed header.
  const std::string tail = "\r\nContent-Length:" + length +
                           "\r\nAllowMethods:GET,POST\r\nDevelopers:Zephyl Ankor\r\n" + extra + "\r\n" + body;
  // The reason text is " OK" for every status in these cases. An empty status argument shows up as
  // 200.
  const std::string start = "HTTP/1.1 " + status + " OK\r\nTime:";
  EXPECT_TRUE(response == start + date_before + tail || response == start + date_after + tail) << response;
}

TEST(ResponseWriterTest, HeaderBlockIsExact) {
  struct Case {
    std::string body, status, extra, expected_status, expected_length;
  };
  // The 7-byte body holds a NUL and a CRLF CRLF pair. Its length must therefore come from the
  // string's size, not a C-string scan, and the builder must not read the body as more headers.
  const Case cases[] = {
      {"", "", "", "200", "0"},
      {"x", "", "", "200", "1"},
      {std::string(1024, 'b'), "", "", "200", "1024"},
      {std::string("a\0b\r\n\r\n", 7), "", "", "200", "7"},  // body bytes pass untouched
      {"ab", "404", "X-Extra:1\r\n", "404", "2"},
  };
  for (const Case& c : cases) {
    const std::string before = http::HttpDate();
    const std::string response = http::BuildResponse(c.body, c.status, c.extra);
    const std::string after = http::HttpDate();
    ExpectResponse(response, c.expected_status, c.expected_length, c.extra, c.body, before, after);
  }
}

// 5000000000 does not fit in 32 bits, so Content-Length must be written from the full 64-bit
// value. Only the head is built here, so every case is checked with an empty body.
TEST(ResponseWriterTest, HeadAloneCarriesLengthsBeyondFourGiB) {
  const struct {
    std::int64_t length;
    std::string text, status, extra, expected_status;
  } cases[] = {
      {0, "0", "", "", "200"},
      {1024, "1024", "", "", "200"},
      {5000000000LL, "5000000000", "", "", "200"},
      {5000000000LL, "5000000000", "206",
       "Content-Range: bytes 100-5000000099/6000000000\r\nX-Other:1\r\n", "206"},
  };
  for (const auto& c : cases) {
    const std::string before = http::HttpDate();
    const std::string head = http::BuildResponseHead(c.length, c.status, c.extra);
    const std::string after = http::HttpDate();
    ExpectResponse(head, c.expected_status, c.text, c.extra, "", before, after);
  }
}

TEST(ResponseWriterTest, FileAnswerHeadEndsWithTheSandboxLine) {
  const std::string before = http::HttpDate();
  // kFileAnswerHeaders, passed as the extra headers, must be exactly the sandbox
  // Content-Security-Policy line with its CRLF.
  const std::string head = http::BuildResponseHead(5, "", http::kFileAnswerHeaders);
  const std::string after = http::HttpDate();
  ExpectResponse(head, "200", "5", "Content-Security-Policy: sandbox\r\n", "", before, after);
}

TEST(ResponseWriterTest, HttpDateExamples) {
  const struct {
    std::tm local;
    const char* expected;
  } cases[] = {
      {MakeTm(2024, 1, 1, 1, 10, 7, 34), "Mon, 1-Jan-2024 10:07:34 GMT"},
      {MakeTm(2024, 7, 5, 5, 9, 3, 7), "Fri, 5-Jul-2024 09:03:07 GMT"},  // no leading zero on the day
      {MakeTm(2023, 12, 31, 0, 23, 59, 59), "Sun, 31-Dec-2023 23:59:59 GMT"},
      {MakeTm(2025, 2, 15, 6, 0, 0, 0), "Sat, 15-Feb-2025 00:00:00 GMT"},
      {MakeTm(2026, 11, 10, 2, 12, 30, 5), "Tue, 10-Nov-2026 12:30:05 GMT"},
  };
  // The format shows the day without padding, dashes between day, month and year, two-digit time
  // fields taken from the tm as given, and " GMT" appended.
  for (const auto& c : cases) EXPECT_EQ(http::HttpDate(c.local), c.expected);
}

TEST(ResponseWriterTest, CurrentDateIsTheLocalClock) {
  // LocalTimeNow is formatted on each side of the no-argument call, so a second boundary crossed
  // in between still matches one of the two.
  const std::string before = http::HttpDate(platform::LocalTimeNow());
  const std::string date = http::HttpDate();
  const std::string after = http::HttpDate(platform::LocalTimeNow());
  EXPECT_TRUE(date == before || date == after) << date;
}

TEST(ResponseWriterTest, TwoDigits) {
  const struct {
    int n;
    const char* text;
  } cases[] = {{0, "00"}, {5, "05"}, {9, "09"}, {10, "10"}, {59, "59"}, {2024, "2024"}};
  // Only 0 to 9 get a leading zero; larger values are printed in full, so 2024 stays four digits.
  for (const auto& c : cases) EXPECT_EQ(http::TwoDigits(c.n), c.text) << c.n;
}

}  // namespace
