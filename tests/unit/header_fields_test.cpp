/*
 * Checks the http header helpers on raw text: HeaderParameter reads one parameter after a value's
 * first ";", HeaderValue reads one field from a request head up to the blank line, MediaType keeps
 * what precedes ";", and HeaderValues must read for several names what HeaderValue reads for each.
 */
#include "http/header_fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace http;

TEST(HeaderFieldsTest, HeaderParameterRows) {
  struct Row {
    std::string value, name;
    bool found;
    std::string expected;
  };
  // Quoted values may hold ";" and backslash-escaped quotes, an empty quoted value is still found,
  // the name matches in any case, and filename* does not count as filename.
  const Row rows[] = {
      {"form-data; name=\"file\"; filename=\"a.txt\"", "name", true, "file"},
      {"form-data; name=\"file\"; filename=\"a.txt\"", "filename", true, "a.txt"},
      {"form-data; name=\"file\"; filename=\"a.txt\"", "FileName", true, "a.txt"},
      {"form-data; filename=\"a;b \\\"c\\\".txt\"; name=x", "name", true, "x"},
      {"form-data; filename=\"a;b \\\"c\\\".txt\"", "filename", true, "a;b \"c\".txt"},
      {"form-data; filename=\"\"", "filename", true, ""},
      {"form-data;name=bare;x=1", "name", true, "bare"},
      {"form-data; name = spaced ; x=1", "name", true, "spaced"},
      {"form-data; flag; name=after", "name", true, "after"},
      {"form-data; filename*=UTF-8''a.txt", "filename", false, ""},
      {"form-data; name=\"unclosed", "name", false, ""},
      {"name=\"not a parameter\"", "name", false, ""},  // before the first ";" is the type
      {"form-data", "name", false, ""},
      {"", "name", false, ""},
  };
  for (const Row& row : rows) {
    std::string parameter;
    EXPECT_EQ(http::HeaderParameter(row.value, row.name, parameter), row.found) << row.value;
    if (row.found) EXPECT_EQ(parameter, row.expected) << row.value;
  }
}

TEST(HeaderFieldsTest, HeaderValueStopsAtTheBlankLine) {
  // The ":" in the request line and the Host after the blank line must both be passed over; the
  // value keeps its inner blanks but loses the outer ones.
  const std::string head = "POST /a:b HTTP/1.1\r\ncontent-TYPE:  x/y ; q=1 \r\nHost: h\r\n\r\nHost: body\r\n";
  std::string_view value;
  ASSERT_TRUE(http::HeaderValue(head, "Content-Type", value));
  EXPECT_EQ(value, "x/y ; q=1");
  EXPECT_EQ(http::MediaType(value), "x/y");
  ASSERT_TRUE(http::HeaderValue(head, "host", value));
  EXPECT_EQ(value, "h");
  // A name must match the whole field name, not a prefix of it.
  EXPECT_FALSE(http::HeaderValue(head, "Content", value));
  EXPECT_FALSE(http::HeaderValue("\r\nHost: h\r\n", "Host", value));
}

// Several names in one pass read what HeaderValue reads for each.
TEST(HeaderFieldsTest, HeaderValuesAgreeWithHeaderValue) {
  // Of the two Host lines the first wins, X-Empty is found with an empty value, and the colon-less
  // noise line is skipped.
  const std::string head =
      "GET / HTTP/1.1\r\nreferer: http://a/\r\nHost:h1\r\nHOST: h2\r\nX-Empty:\r\nnoise\r\n\r\nOrigin: o\r\n";
  const std::string_view names[] = {"Host", "Referer", "Origin", "X-Empty", "Missing"};
  std::optional<std::string_view> values[5];
  http::HeaderValues(head, names, values, 5);
  for (int i = 0; i < 5; ++i) {
    std::string_view one;
    const bool found = http::HeaderValue(head, names[i], one);
    EXPECT_EQ(values[i].has_value(), found) << names[i];
    if (found) EXPECT_EQ(*values[i], one) << names[i];
  }
  EXPECT_EQ(values[0], std::optional<std::string_view>("h1"));
  EXPECT_FALSE(values[2]);  // past the blank line
}

}  // namespace
