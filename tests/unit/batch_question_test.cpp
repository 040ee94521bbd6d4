/*
 * Checks ParseBatchQuestion and BatchAnswerJson. ParseBatchQuestion reads a body of LF-ended
 * lines, each holding size, modification time, token and name separated by tabs, into BatchEntry
 * records. It converts names from UTF-8 to GBK and derives an owner from the token. Any malformed
 * line refuses the whole body and leaves the vector empty. BatchAnswerJson writes back one number
 * per file.
 */
#include "transfer/batch_question.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transfer::BatchAnswerJson;
using transfer::BatchEntry;
using transfer::ParseBatchQuestion;

TEST(BatchQuestionTest, LinesGiveSizeTimeTokenAndName) {
  std::vector<BatchEntry> entries;
  // The name is everything after the third tab, so a tab inside a name stays part of it, as the
  // second line shows.
  ASSERT_TRUE(ParseBatchQuestion(
      "3145728\t1546300800000\t0123456789abcdef0123456789ABCDEF\tIMG_0001.JPG\n"
      "0\t\t\t\xE4\xB8\xAD\xE6\x96\x87 a\tb.txt\n"  // UTF-8 中文, a tab inside the name
      "5\t1\t\t\xF0\x9F\x98\x80.png\n",              // an emoji GBK cannot hold
      entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].identity.name, "IMG_0001.JPG");
  EXPECT_EQ(entries[0].identity.size, 3145728);
  EXPECT_EQ(entries[0].identity.modified, "1546300800000");
  EXPECT_EQ(entries[0].token, "0123456789abcdef0123456789ABCDEF");
  EXPECT_EQ(entries[0].identity.owner, transfer::OwnerOfToken(entries[0].token));
  EXPECT_FALSE(entries[0].identity.owner.empty());
  EXPECT_TRUE(entries[0].storable);
  EXPECT_EQ(entries[1].identity.name, "\xD6\xD0\xCE\xC4 a\tb.txt");
  EXPECT_EQ(entries[1].identity.modified, "");
  EXPECT_EQ(entries[1].token, "");
  EXPECT_EQ(entries[1].identity.owner, "");
  // A name GBK cannot hold becomes empty, yet the entry still counts as storable.
  EXPECT_EQ(entries[2].identity.name, "");  // neither found nor refused: it is simply sent
  EXPECT_TRUE(entries[2].storable);
  // An empty body is a valid question with no files, and it clears the vector.
  ASSERT_TRUE(ParseBatchQuestion("", entries));
  EXPECT_TRUE(entries.empty());
}

TEST(BatchQuestionTest, MalformedQuestionsAreRefusedWhole) {
  const char* const bodies[] = {
      "5\t1\t\ta.txt",                   // last line not ended
      "5\t1\ta.txt\n",                   // three fields
      "5\t1\t\t\n",                      // empty name
      "-5\t1\t\ta.txt\n",                // negative size
      "5x\t1\t\ta.txt\n",                // size not decimal
      "1234567890123456789\t1\t\ta\n",   // size too long
      "5\tNaN\t\ta.txt\n",               // time neither empty nor decimal
      "5\t-1\t\ta.txt\n",
      "5\t1\txyz\ta.txt\n",              // token not hex
      "5\t1\t\ta.txt\n\n",               // an empty line
  };
  for (const char* body : bodies) {
    // The vector starts with one element, so each row also proves that a refusal empties it rather
    // than leaving old content.
    std::vector<BatchEntry> entries(1);
    EXPECT_FALSE(ParseBatchQuestion(std::string_view(body), entries)) << body;
    EXPECT_TRUE(entries.empty()) << body;
  }
  std::vector<BatchEntry> entries;
  // A token of 128 hex characters is accepted and 129 refuses the body.
  EXPECT_FALSE(ParseBatchQuestion("5\t1\t" + std::string(129, 'a') + "\ta\n", entries));
  ASSERT_TRUE(ParseBatchQuestion("5\t1\t" + std::string(128, 'a') + "\ta\n", entries));
  EXPECT_EQ(entries[0].identity.owner, transfer::OwnerOfToken(std::string(128, 'a')));
}

TEST(BatchQuestionTest, UnsafeNamesAreNotStorable) {
  std::vector<BatchEntry> entries;
  // "../x" and "." are still parsed into entries, so the list stays one per line, but they are
  // marked not storable.
  ASSERT_TRUE(ParseBatchQuestion("1\t\t\t../x\n1\t\t\t.\n1\t\t\tok.txt\n", entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].storable);
  EXPECT_FALSE(entries[1].storable);
  EXPECT_TRUE(entries[2].storable);
}

TEST(BatchQuestionTest, AnswerIsOneNumberPerFile) {
  EXPECT_EQ(BatchAnswerJson({}), "{\"files\":[]}");
  // The numbers come out in the given order, with negative values written as they are.
  EXPECT_EQ(BatchAnswerJson({-1, 0, 1048576, -2}), "{\"files\":[-1,0,1048576,-2]}");
}

}  // namespace
