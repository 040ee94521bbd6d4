/*
 * Checks the config file readers. ReadProfileString finds a value by section and key in INI text,
 * after decoding UTF-8 or UTF-16 files to GBK. SplitWhitelist splits the whitelist file into
 * lines. ParsePortText reads a port number, and ParseSwitch reads an on/off value. Every test is a
 * table of inputs with the expected result.
 */
#include "app/config_file.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace app {
namespace {

// Narrow literals here are compiled to GBK; u8 literals stay UTF-8.
const std::string kSection = "配置", kPort = "端口", kPassword = "访问密码";

// The rows show several rules. Section and key names match in any ASCII case, with blanks around
// them trimmed. One pair of matching quotes is removed from a value. Lines starting with ';' are
// skipped. The first occurrence of a key wins even if it is empty or has no '='. Only the first
// occurrence of a section is searched. Text after a NUL is ignored.
TEST(ConfigFile, ReadsValuesLikeAProfileReader) {
  const struct { std::string file, section, key, expected; } kCases[] = {
      {"[配置]\r\n端口=8080\r\n访问密码=abc\r\n", kSection, kPort, "8080"},
      {"[配置]\r\n端口=8080\r\n访问密码=abc\r\n", kSection, kPassword, "abc"},
      {"[配置]\r\n端口=8080\r\n", kSection, kPassword, ""},
      {"[其他]\r\n端口=8080\r\n", kSection, kPort, ""},
      {"", kSection, kPort, ""},
      {"[Config]\r\nPort=1\r\n", "CONFIG", "pOrT", "1"},
      {"  [ 配置 ]  \r\n \t端口 \t=  8080 \t\r\n", kSection, kPort, "8080"},
      {"[配置]\n端口=8080\n", kSection, kPort, "8080"},  // LF line ends
      {"[配置]\r端口=8080", kSection, kPort, "8080"},    // CR line ends, no final break
      {"[配置]\r\n访问密码= \" a b \" \r\n", kSection, kPassword, " a b "},
      {"[配置]\r\n访问密码='x'\r\n", kSection, kPassword, "x"},
      {"[配置]\r\n访问密码=\"x'\r\n", kSection, kPassword, "\"x'"},
      {"[配置]\r\n访问密码=\"\r\n", kSection, kPassword, "\""},
      {"[配置]\r\n访问密码=a=b;c\r\n", kSection, kPassword, "a=b;c"},
      {"[配置]\r\n;端口=1\r\n  ; 端口=2\r\n端口=3\r\n", kSection, kPort, "3"},
      {"[配置]\r\n端口=1\r\n端口=2\r\n", kSection, kPort, "1"},
      {"[配置]\r\n端口=\r\n端口=2\r\n", kSection, kPort, ""},
      {"[配置]\r\n端口\r\n端口=2\r\n", kSection, kPort, ""},
      {"[配置]\r\n访问密码=1\r\n[x]\r\n[配置]\r\n端口=2\r\n", kSection, kPort, ""},
      {"端口=1\r\n[配置]\r\n", kSection, kPort, ""},  // keys before any section
      {"[配置\r\n端口=4\r\n", kSection, kPort, "4"},  // unclosed bracket
      {std::string("[配置]\r\n端口=5\0\r\n访问密码=x", 27), kSection, kPassword, ""},
      // "\x81\x5D" ends in the byte of "]"; "\x81\x41" and "\x81\x61" differ only in a
      // trail byte that looks like a letter's case.
      {"[\x81\x5D]\r\nk=6\r\n", "\x81\x5D", "k", "6"},
      {"[s]\r\n\x81\x41=7\r\n", "s", "\x81\x61", ""},
      {"[s]\r\n\x81\x41=7\r\n", "S", "\x81\x41", "7"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadProfileString(c.file, c.section, c.key), c.expected) << c.file;
  }
}

// UTF-8 is decoded with or without a BOM when valid, plain GBK bytes are left as they are, and
// "\xFF\xFE" starts UTF-16LE text.
TEST(ConfigFile, DecodesUtf8AndUtf16FilesToGbk) {
  const std::string utf8 = u8"[配置]\r\n访问密码=密码\r\n";
  std::string utf16 = "\xFF\xFE";
  // Builds UTF-16LE from ASCII by following each byte with a zero high byte.
  for (char c : std::string("[x]\r\nk=v\r\n")) utf16 += std::string{c, '\0'};
  const struct { std::string file, section, key, expected; } kCases[] = {
      {"\xEF\xBB\xBF" + utf8, kSection, kPassword, "密码"},
      {utf8, kSection, kPassword, "密码"},                       // no BOM, valid UTF-8
      {"\xEF\xBB\xBF[x]\r\nk=v\r\n", "x", "k", "v"},            // BOM, ASCII only
      {"[配置]\r\n访问密码=密码\r\n", kSection, kPassword, "密码"},  // GBK stays GBK
      {utf16, "x", "k", "v"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadProfileString(c.file, c.section, c.key), c.expected) << c.file;
  }
}

TEST(ConfigFile, LongValuesAreCutWithoutSplittingACharacter) {
  // An all-ASCII value is cut to exactly kProfileValueLimit bytes.
  const std::string ascii(kProfileValueLimit + 50, 'a');
  EXPECT_EQ(ReadProfileString("[s]\r\nk=" + ascii, "s", "k"), ascii.substr(0, kProfileValueLimit));
  // 10238 ASCII bytes then a two-byte character that would end one byte past the limit.
  const std::string straddling = std::string(kProfileValueLimit - 1, 'a') + "密码";
  // A two-byte character that would cross the limit is dropped whole. One that ends exactly at the
  // limit is kept.
  EXPECT_EQ(ReadProfileString("[s]\r\nk=" + straddling, "s", "k"),
            std::string(kProfileValueLimit - 1, 'a'));
  const std::string fitting = std::string(kProfileValueLimit - 2, 'a') + "密码";
  EXPECT_EQ(ReadProfileString("[s]\r\nk=" + fitting, "s", "k"),
            fitting.substr(0, kProfileValueLimit));
}

// Lines split only at CR LF; a bare LF or a lone CR stays inside the line. A final CR LF adds no
// empty line, but an empty line before it is kept. A leading UTF-8 BOM is removed, and a NUL ends
// the text.
TEST(ConfigFile, WhitelistSplitsAtCrLfOnly) {
  using Lines = std::vector<std::string>;
  const struct { std::string file; Lines expected; } kCases[] = {
      {"", {}},
      {"\r\n", {""}},
      {"10.0.0.1", {"10.0.0.1"}},
      {"10.0.0.1\r\n", {"10.0.0.1"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\nb\n", {"a\nb\n"}},
      {" a \r\nb", {" a ", "b"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {std::string("a\r\nb\0\r\nc", 8), {"a", "b"}},
      {"\xEF\xBB\xBF" "192.168.1.5\r\n", {"192.168.1.5"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitWhitelist(c.file), c.expected) << c.file;
}

// Full-width digits, signs and the ideographic space are first made half-width, then read like
// atoi. Leading whitespace is skipped, one sign is taken, and digits are read up to the first
// non-digit, clamped to the int range. "- 5" gives 0 because a blank follows the sign.
TEST(ConfigFile, PortTextReadsLikeAtoiAfterHalfWidthing) {
  const struct { std::string text; int expected; } kCases[] = {
      {"3333", 3333},        {"", 0},           {"abc", 0},         {"  8080", 8080},
      {"\t\r\n 7", 7},        {"+12x", 12},      {"12 34", 12},      {"- 5", 0},
      {"-1", -1},            {"８０８０", 8080}, {"　８０", 80},     {"－１", -1},
      {"＋１２", 12},         {"端口", 0},       {"1端口", 1},       {"１端口2", 1},
      {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParsePortText(c.text), c.expected) << c.text;
}

// Only text that is all zeros after trimming blanks and making full-width zeros half-width turns
// the switch off. Empty text gives when_empty, while "-0" and "0x" count as on.
TEST(ConfigFile, SwitchIsOffOnlyForZero) {
  const struct { std::string text; bool when_empty; bool expected; } kCases[] = {
      {"0", true, false},   {"00", true, false},  {"０", true, false},  {" 0\t", true, false},
      {"　０", true, false}, {"1", true, true},    {"1", false, true},   {"", true, true},
      {"", false, false},   {"  ", true, true},   {"01", true, true},   {"0x", true, true},
      {"关", true, true},   {"-0", true, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseSwitch(c.text, c.when_empty), c.expected) << c.text << " " << c.when_empty;
  }
  const std::string file = "[配置]\r\n端口=1\r\n删除到回收站 = 0\r\n";
  EXPECT_FALSE(ParseSwitch(ReadProfileString(file, "配置", "删除到回收站"), true));
  // A missing key reads as an empty string, so the when_empty default decides.
  EXPECT_TRUE(ParseSwitch(ReadProfileString("[配置]\r\n端口=1\r\n", "配置", "删除到回收站"), true));
}

}  // namespace
}  // namespace app
