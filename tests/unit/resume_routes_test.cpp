/*
 * Checks ParseResumeQuery on request lines of the resume route. On success it fills a
 * PartialIdentity with name, size and modified, and writes the offset too when asked for one;
 * otherwise it returns false. The cases show that modified may be missing or empty, the name is
 * percent-decoded, the offset may equal size but not exceed it, and size, modified and offset must
 * be whole non-negative integers.
 */
#include "transfer/resume_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One request line, whether an offset is required, and the expected result. Name, size, modified
// and offset are compared only when parsing should succeed.
struct Case {
  const char* line;
  bool with_offset;
  bool ok;
  const char* name;
  std::int64_t size;
  const char* modified;
  std::int64_t offset;
};

TEST(ResumeQueryTest, ReadsFieldsWholeOrRefuses) {
  const std::vector<Case> cases = {
      {"GET /xuchuan?file=a.bin&size=5&modified=1700000000123 HTTP/1.1", false, true, "a.bin",
       5, "1700000000123", 0},
      {"GET /xuchuan?file=a.bin&size=5&modified= HTTP/1.1", false, true, "a.bin", 5, "", 0},
      {"GET /xuchuan?file=a.bin&size=5 HTTP/1.1", false, true, "a.bin", 5, "", 0},
      {"POST /xuchuan?file=%D6%D0.txt&size=9&modified=7&offset=4 HTTP/1.1", true, true,
       "\xD6\xD0.txt", 9, "7", 4},
      {"POST /xuchuan?file=a&size=9&modified=&offset=9 HTTP/1.1", true, true, "a", 9, "", 9},
      // A field name inside another field or inside the name does not count.
      {"GET /xuchuan?file=size%3D3&file_size=4&size=10 HTTP/1.1", false, true, "size=3", 10, "",
       0},
      {"POST /xuchuan?file=a&size=9&offset=10 HTTP/1.1", true, false, "", 0, "", 0},
      {"POST /xuchuan?file=a&size=9 HTTP/1.1", true, false, "", 0, "", 0},
      {"GET /xuchuan?file=a&size=-1 HTTP/1.1", false, false, "", 0, "", 0},
      {"GET /xuchuan?file=a&size=1x HTTP/1.1", false, false, "", 0, "", 0},
      {"GET /xuchuan?file=a&size= HTTP/1.1", false, false, "", 0, "", 0},
      {"GET /xuchuan?file=a&size=1&modified=12.5 HTTP/1.1", false, false, "", 0, "", 0},
      {"GET /xuchuan?file=..%2Fx&size=1 HTTP/1.1", false, false, "", 0, "", 0},
      {"GET /xuchuan?file=&size=1 HTTP/1.1", false, false, "", 0, "", 0},
      {"GET /xuchuan?size=1 HTTP/1.1", false, false, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    transfer::PartialIdentity identity;
    // Starts at -1, so the expected 0 in the GET cases shows that the parser writes offset even
    // when it reads none.
    std::int64_t offset = -1;
    bool ok = transfer::ParseResumeQuery(c.line, c.with_offset, identity, offset);
    EXPECT_EQ(ok, c.ok) << c.line;
    // Output fields are not compared after a refusal; they are checked only when both the result
    // and the expectation are success.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(identity.name, c.name) << c.line;
    EXPECT_EQ(identity.size, c.size) << c.line;
    EXPECT_EQ(identity.modified, c.modified) << c.line;
    EXPECT_EQ(offset, c.offset) << c.line;
  }
}

}  // namespace
