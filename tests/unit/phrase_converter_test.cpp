#include "platform/common/phrase_converter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.hpp"

namespace {

// Every text converts as a whole-text conversion does, the first time and from memory.
TEST(PhraseConverterTest, MatchesWholeTextConversion) {
  const std::string texts[] = {
      "",
      "plain ascii\r\n",
      "\xBF\xCD\xBB\xA7\xB6\xCB" "ID12\xB9\xB2\xD3\xD0" "3\r\n",  // Chinese runs between ASCII
      "\x81\x40\x81\x5C" "a",   // trail bytes below 0x80, one of them "\"
      "\x80" "euro",            // a single-byte character
      "x\xFF" "y",              // a byte no character starts with
      "end on a lead \xD6",     // a lead byte with nothing after it
      "\xD6\x7F" "z",           // a lead byte before a byte that cannot follow it
      std::string("cut\0off", 7),
  };
  platform::PhraseConverter converter;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      std::string out = "<";
      converter.Append(text, out);
      EXPECT_EQ(out, "<" + platform::GbkToUtf8(text));
    }
  }
}

}  // namespace
