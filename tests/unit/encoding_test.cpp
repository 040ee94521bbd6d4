/*
 * Checks the text-encoding helpers against fixed byte tables. UrlDecode is run both plain and with
 * UTF-8 conversion to the local encoding. ToUtf16 and FromUtf16 are checked with code page 936,
 * and GbkToUtf8 and Utf8ToGbk are checked in both directions. The platform layer's strict and
 * replace modes are compared on input that cannot be mapped.
 */
#include "support/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.hpp"

namespace {

using support::UrlDecode;

// One decoding case. raw is always compared; utf8 is compared only when it is not null.
struct DecodeCase {
  const char* name;
  std::string input;
  std::string raw;   // expected without the utf8 flag
  const char* utf8;  // expected with it; null where the bytes are not UTF-8 (tested below)
};

// The rows fix the rules for malformed escapes. A '%' with no hex digit after it stays literal.
// One hex digit takes the next character with it, so "%4G" gives one byte. A trailing '%' stays as
// it is. An escaped or embedded NUL ends the output, so nothing after it survives.
TEST(EncodingUrlDecode, DecodesEscapesInBothModes) {
  const DecodeCase cases[] = {
      {"plus and escape", "a+b%20c", "a b c", "a b c"},
      {"either case of hex", "%41%4a", "AJ", "AJ"},
      {"no digit keeps percent", "%G1", "%G1", "%G1"},
      {"one digit consumes next", "%4G", "\x04", "\x04"},
      {"trailing percent", "%", "%", "%"},
      {"percent then one digit at end", "ab%4", "ab\x04", "ab\x04"},
      {"escaped NUL ends text", "ab%00cd", "ab", "ab"},
      {"empty", "", "", ""},
      {"GBK escapes", "%D6%D0", "\xD6\xD0", nullptr},
      {"UTF-8 escapes", "%E4%B8%AD", "\xE4\xB8\xAD", "\xD6\xD0"},
      {"UTF-8 name", "%E4%B8%AD%E6%96%87+1.txt", "\xE4\xB8\xAD\xE6\x96\x87 1.txt",
       "\xD6\xD0\xCE\xC4 1.txt"},
      {"raw high bytes", "\xD6\xD0+x", "\xD6\xD0 x", nullptr},
      {"invalid UTF-8 byte", "a%FFb", "a\xFF" "b", "a?b"},
      {"text ends at NUL", std::string("ab\0%41", 6), "ab", "ab"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(UrlDecode(c.input), c.raw) << c.name;
    // Passing true converts the decoded bytes from UTF-8 to the local encoding. Rows with a null
    // utf8 are left to the next test, because there the replacement output depends on the
    // platform.
    if (c.utf8 != nullptr) EXPECT_EQ(UrlDecode(c.input, true), c.utf8) << c.name;
  }
}

TEST(EncodingUrlDecode, InvalidUtf8BecomesReplacementNotRawBytes) {
  // How many "?" a platform writes for a bad sequence is its own business; what matters is
  // that no undecodable byte leaks through and the valid parts survive.
  const char* inputs[] = {"a%FFb", "%D6%D0", "a%E4%B8b", "%F0%9F%98%80x"};
  // Each input holds at least one sequence that the code expects not to convert, so a '?' must
  // appear in the output.
  for (const char* input : inputs) {
    std::string out = UrlDecode(input, true);
    ASSERT_FALSE(out.empty()) << input;
    EXPECT_NE(out.find('?'), std::string::npos) << input;
    // Every valid part of these inputs is ASCII, so any byte at or above 0x80 would mean raw input
    // leaked through.
    for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << input;
  }
}

// Whatever byte such an escape yields, the '%' and the two characters after it collapse into one
// byte, so "a% 1b" gives three bytes.
TEST(EncodingUrlDecode, EscapeWithSpaceOrSignAppendsOneByteAndSkipsThree) {
  for (const char* input : {"a% 1b", "a%+1b", "a%-1b", "a%\t1b"}) {
    std::string out = UrlDecode(input);
    ASSERT_EQ(out.size(), 3u) << input;
    EXPECT_EQ(out.front(), 'a');
    EXPECT_EQ(out.back(), 'b');
  }
}

// UTF-16 is carried as bytes in a std::string, two per unit, low byte first. Conversion stops at a
// NUL. "A\0B" yields only 'A' and a NUL unit, and a leading NUL unit yields an empty string.
TEST(EncodingUtf16, ConvertsGbkBothWays) {
  const std::string zhong_utf16("\x2D\x4E\0\0", 4);
  EXPECT_EQ(support::ToUtf16("\xD6\xD0", 936), zhong_utf16);
  EXPECT_EQ(support::ToUtf16(std::string("A\0B", 3), 936), std::string("A\0\0\0", 4));
  EXPECT_EQ(support::ToUtf16("", 936), "");
  EXPECT_EQ(support::FromUtf16(zhong_utf16, 936), "\xD6\xD0");
  EXPECT_EQ(support::FromUtf16(std::string("\0\0\x41\0", 4), 936), "");
  EXPECT_EQ(support::FromUtf16("", 936), "");
}

TEST(EncodingUtf16, Utf8AndGbkRoundTrip) {
  const struct { std::string gbk, utf8; } pairs[] = {
      {"\xD6\xD0\xCE\xC4.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
      {"\x80", "\xE2\x82\xAC"},                       // euro sign
      {"\xA3\xA1\xA1\xA1", "\xEF\xBC\x81\xE3\x80\x80"},  // fullwidth "!", ideographic space
      {"plain ascii", "plain ascii"},
  };
  // Each pair must convert in both directions, so no mapping loses information.
  for (const auto& p : pairs) {
    EXPECT_EQ(support::GbkToUtf8(p.gbk), p.utf8);
    EXPECT_EQ(support::Utf8ToGbk(p.utf8), p.gbk);
  }
}

// kStrict returns false for truncated or unmappable input instead of guessing a character.
TEST(EncodingPlatform, StrictConversionRefusesWhatItCannotMap) {
  std::u16string units;
  EXPECT_TRUE(platform::MultiByteToUtf16("\xD6\xD0", 936, platform::Conversion::kStrict, units));
  EXPECT_EQ(units, u"\u4E2D");
  for (const char* bad : {"a\x81\x30", "a\xD6", "\x81\x7F"}) {
    EXPECT_FALSE(platform::MultiByteToUtf16(bad, 936, platform::Conversion::kStrict, units)) << bad;
  }
  EXPECT_FALSE(platform::MultiByteToUtf16("\xC3\x28", 65001, platform::Conversion::kStrict, units));
  std::string bytes;
  EXPECT_FALSE(platform::Utf16ToMultiByte(u"a\U0001F600", 936, platform::Conversion::kStrict, bytes));
  EXPECT_TRUE(platform::Utf16ToMultiByte(u"a\U0001F600", 936, platform::Conversion::kReplace, bytes));
  EXPECT_EQ(bytes.substr(0, 2), "a?");
  // A character outside the target set may become one '?' or more, so only the prefix and the
  // allowed characters are checked.
  EXPECT_EQ(bytes.find_first_not_of("a?"), std::string::npos);
  // Code page 1252 fails even with kReplace, so callers must check the result in both modes.
  EXPECT_FALSE(platform::MultiByteToUtf16("x", 1252, platform::Conversion::kReplace, units));
}

}  // namespace
