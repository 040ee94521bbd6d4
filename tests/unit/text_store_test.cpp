/*
 * Checks the text store: names built from an arrival time and parsed back, storing texts in a
 * folder with a UTF-8 byte order mark, numbering texts that share a second, listing the newest
 * first and cutting long ones on a character boundary. It also checks the UTF-8, GBK preview and
 * JSON helpers the listing feeds. Storing and listing run against a scratch folder, so each test
 * sees only the files it wrote itself.
 */
#include "texts/text_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "support/file_system.hpp"
#include "texts/text_content.hpp"
#include "texts/texts_json.hpp"

namespace {

// Builds a std::tm the way the C library counts: years since 1900 and months from zero. For
// example, At(2026, 12, 13, ...) gives tm_year 126 and tm_mon 11, and every other field stays
// zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The stamp is the date, a dash, then hour, minute and second, each zero-padded, so 3:04:05
// becomes 030405.
TEST(TextStore, NamesCarryTheArrivalTime) {
  EXPECT_EQ(texts::TextFileName(At(2026, 12, 13, 16, 12, 0)), "文字-20261213-161200.txt");
  EXPECT_EQ(texts::TextFileName(At(2027, 1, 2, 3, 4, 5)), "文字-20270102-030405.txt");
}

// A name parses only with the exact prefix, an eight-digit date and a six-digit time joined by a
// dash, and a lowercase .txt ending. A bracketed copy number must be 2 or more with no leading
// zero. A name without one reports number 1.
TEST(TextStore, OnlyTextNamesParse) {
  struct Case {
    std::string name;
    bool parses;
    std::string stamp;
    int number;
  } cases[] = {
      {"文字-20261213-161200.txt", true, "20261213-161200", 1},
      {"文字-20261213-161200 (2).txt", true, "20261213-161200", 2},
      {"文字-20261213-161200 (13).txt", true, "20261213-161200", 13},
      {"文字-20261213-161200 (1).txt", false, "", 0},   // copies start at 2
      {"文字-20261213-161200 (02).txt", false, "", 0},
      {"文字-20261213-161200 ().txt", false, "", 0},
      {"文字-20261213-1612.txt", false, "", 0},
      {"文字-2026121x-161200.txt", false, "", 0},
      {"文字-20261213-161200.TXT", false, "", 0},
      {"文字-20261213_161200.txt", false, "", 0},
      {"note-20261213-161200.txt", false, "", 0},
      {"文字-20261213-161200.txt.jpg", false, "", 0},
  };
  // Stamp and number are compared only when parsing succeeds; for refused names the test makes no
  // demand on them.
  for (const Case& c : cases) {
    std::string stamp;
    int number = 0;
    EXPECT_EQ(texts::ParseTextFileName(c.name, stamp, number), c.parses) << c.name;
    if (c.parses) {
      EXPECT_EQ(stamp, c.stamp) << c.name;
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
}

// Three texts in the same second get the plain name, then (2), then (3), so the store has to look
// at the names already in the folder. Each file must hold the three bytes EF BB BF followed by the
// text unchanged.
TEST(TextStore, StoresWithAByteOrderMarkAndNumbersTextsOfOneSecond) {
  test_support::ScratchDir dir;
  const std::string folder = dir.Path() + support::kPathSeparator;
  const std::tm second = At(2026, 12, 13, 16, 12, 0);
  const std::string text = u8"你好 🎉";
  EXPECT_EQ(texts::StoreText(text, folder, second), "文字-20261213-161200.txt");
  EXPECT_EQ(texts::StoreText("b", folder, second), "文字-20261213-161200 (2).txt");
  EXPECT_EQ(texts::StoreText("c", folder, second), "文字-20261213-161200 (3).txt");
  EXPECT_EQ(support::ReadWholeFile(folder + "文字-20261213-161200.txt"), "\xEF\xBB\xBF" + text);
  EXPECT_EQ(support::ReadWholeFile(folder + "文字-20261213-161200 (2).txt"), "\xEF\xBB\xBF" "b");
}

// Order is by stamp, newest first, and within one stamp by copy number downward, so "new 2"
// precedes "new 1". photo.jpg does not parse as a text name and is left out, which is why the full
// listing holds five entries rather than six. The hand-made file has the latest stamp and no mark.
TEST(TextStore, NewestFirstByTimeThenNumberAndOnlyTexts) {
  test_support::ScratchDir dir;
  const std::string folder = dir.Path() + support::kPathSeparator;
  texts::StoreText("old", folder, At(2026, 12, 12, 23, 59, 59));
  texts::StoreText("new 1", folder, At(2026, 12, 13, 9, 0, 0));
  texts::StoreText("new 2", folder, At(2026, 12, 13, 9, 0, 0));
  texts::StoreText("newest", folder, At(2026, 12, 13, 10, 0, 0));
  support::WriteWholeFile(folder + "photo.jpg", "not a text");
  support::WriteWholeFile(folder + "文字-20301213-100000.txt", "no mark, \xFF bad");  // a file made by hand
  std::vector<texts::StoredText> newest = texts::NewestTexts(folder, 4);
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest[0].utf8, "no mark, \xEF\xBF\xBD bad");  // made valid for the JSON
  EXPECT_EQ(newest[1].utf8, "newest");
  EXPECT_EQ(newest[2].utf8, "new 2");
  EXPECT_EQ(newest[3].utf8, "new 1");
  // Asking for more texts than exist returns all five rather than failing.
  EXPECT_EQ(texts::NewestTexts(folder, 10).size(), 5u);
}

// The text is kShownTextBytes + 2 bytes long, so a cut at kShownTextBytes would land after the
// first byte of the three-byte character. The shown text must back off to kShownTextBytes - 1
// bytes and set cut.
TEST(TextStore, LongTextsAreShownCutOnACharacter) {
  test_support::ScratchDir dir;
  const std::string folder = dir.Path() + support::kPathSeparator;
  std::string text(texts::kShownTextBytes - 1, 'a');
  text += u8"中";  // straddles the cut
  texts::StoreText(text, folder, At(2026, 12, 13, 9, 0, 0));
  std::vector<texts::StoredText> newest = texts::NewestTexts(folder, 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_TRUE(newest[0].cut);
  EXPECT_EQ(newest[0].utf8, std::string(texts::kShownTextBytes - 1, 'a'));
}

// Outside the test macros, which would also spell them as narrow (GBK) literals.
const std::string kWithEmoji = u8"a 中 🎉";
const std::string kEmojiBetween = u8"表情🎉好";

// Valid text here excludes overlong forms, surrogates, values past U+10FFFF, truncated sequences
// and NUL bytes, while the empty string is valid. CutUtf8 keeps at most the given bytes without
// splitting a character: with a limit of 3, "ab" plus a three-byte character yields only "ab".
TEST(TextContent, Utf8Rules) {
  EXPECT_TRUE(texts::IsUtf8Text(kWithEmoji));
  EXPECT_TRUE(texts::IsUtf8Text(""));
  const std::string bad[] = {"\xD6\xD0",         // GBK 中
                             "\xC0\xAF",         // overlong "/"
                             "\xED\xA0\x80",     // a surrogate
                             "\xF4\x90\x80\x80",  // past U+10FFFF
                             "\xE4\xB8",         // cut short
                             std::string("a\0b", 3)};
  for (const std::string& bytes : bad) EXPECT_FALSE(texts::IsUtf8Text(bytes)) << bytes;
  EXPECT_EQ(texts::CutUtf8(u8"ab中", 3), "ab");
  EXPECT_EQ(texts::CutUtf8(u8"ab中", 5), u8"ab中");
}

// CR and LF each become a space, and a tab becomes a space. The result is in GBK, with characters
// GBK lacks turned into "?". Past the limit, counted in characters, "..." is appended: 300
// characters at a limit of 200 give 200 two-byte characters plus three dots, which is 403 bytes.
TEST(TextContent, LogPreviewIsOneGbkLine) {
  EXPECT_EQ(texts::LogPreview(u8"你好\r\n世界\t!", 200), "你好  世界 !");
  const std::string preview = texts::LogPreview(kEmojiBetween, 200);  // GBK lacks the emoji
  EXPECT_EQ(preview.find("表情?"), 0u);
  EXPECT_EQ(preview.substr(preview.size() - 2), "好");
  EXPECT_EQ(texts::LogPreview(u8"一二三四", 2), "一二...");
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += u8"字";
  EXPECT_EQ(texts::LogPreview(long_text, 200).size(), 200u * 2 + 3);
}

TEST(TextsJson, EscapesAndConvertsNames) {
  EXPECT_EQ(texts::JsonEscape("a\"b\\c\n\x01"), "a\\\"b\\\\c\\u000a\\u0001");
  texts::StoredText text;
  text.name = "文字-20261213-161200.txt";
  text.stamp = "20261213-161200";
  text.utf8 = u8"行一\n\"行二\"";
  EXPECT_EQ(texts::TextsJson({text}),
            u8"{\"max_bytes\":1048576,\"texts\":[{\"name\":\"文字-20261213-161200.txt\",\"time\":\"2026-12-13 16:12:00\","
            u8"\"text\":\"行一\\u000a\\\"行二\\\"\",\"cut\":false}]}");
  EXPECT_EQ(texts::TextsJson({}), "{\"max_bytes\":1048576,\"texts\":[]}");
}

}  // namespace
