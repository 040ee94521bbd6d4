// FindDelimiter against a plain place-by-place search, over data that is random, dense with
// the delimiter's own bytes, or made of its first and last bytes only (where the block scan
// hands over to the skip table), at every length around the sizes its steps work in.
#include "transfer/delimiter_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using transfer::DelimiterMatch;
using transfer::FindDelimiter;
using Kind = DelimiterMatch::Kind;

// The rule spelled out: the first place holding the whole delimiter followed by "--" or by
// blanks and CR LF; else the first place from which the bytes are a prefix of a delimiter
// that could still be completed.
DelimiterMatch Reference(std::string_view bytes, std::string_view delimiter) {
  const std::size_t n = bytes.size(), d = delimiter.size();
  for (std::size_t k = 0; k + d <= n; ++k) {
    if (bytes.compare(k, d, delimiter) != 0) continue;
    std::string_view tail = bytes.substr(k + d);
    if (!tail.empty() && tail[0] == '-') {
      if (tail.size() < 2) return {Kind::kPartial, k, 0};
      if (tail[1] == '-') return {Kind::kLast, k, k + d + 2};
      continue;
    }
    std::size_t i = 0;
    while (i < tail.size() && i <= transfer::kMaxDelimiterPadding &&
           (tail[i] == ' ' || tail[i] == '\t')) {
      ++i;
    }
    if (i > transfer::kMaxDelimiterPadding) continue;
    if (i == tail.size()) return {Kind::kPartial, k, 0};
    if (tail[i] != '\r') continue;
    if (i + 1 == tail.size()) return {Kind::kPartial, k, 0};
    if (tail[i + 1] == '\n') return {Kind::kNext, k, k + d + i + 2};
  }
  for (std::size_t k = n > d ? n - d + 1 : 0; k < n; ++k) {
    if (bytes.compare(k, n - k, delimiter.substr(0, n - k)) == 0) return {Kind::kPartial, k, 0};
  }
  return {Kind::kNone, n, 0};
}

void ExpectSame(std::string_view bytes, std::string_view delimiter, const char* what) {
  const DelimiterMatch got = FindDelimiter(bytes, delimiter);
  const DelimiterMatch want = Reference(bytes, delimiter);
  ASSERT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind))
      << what << ", length " << bytes.size();
  ASSERT_EQ(got.start, want.start) << what << ", length " << bytes.size();
  if (want.kind == Kind::kNext || want.kind == Kind::kLast) {
    ASSERT_EQ(got.next, want.next) << what << ", length " << bytes.size();
  }
}

TEST(DelimiterSearchTest, AgreesWithAPlainSearchOnEveryKindOfData) {
  std::mt19937 random(7);
  const std::string boundaries[] = {"x", "----WebKitFormBoundary7MA4YWxkTrZu0gW1",
                                    "---------------------------91823749817234981723", "-----"};
  for (const std::string& boundary : boundaries) {
    const std::string delimiter = "\r\n--" + boundary;
    const std::string alphabets[] = {
        "",  // any byte
        "\r\n- \tx" + boundary.substr(0, 3),
        std::string("\r") + delimiter.back(),  // most places are worth a look
    };
    for (const std::string& alphabet : alphabets) {
      for (int round = 0; round < 300; ++round) {
        const std::size_t length = random() % (3 * (16 + delimiter.size()) + 200);
        std::string bytes(length, '\0');
        for (char& c : bytes) {
          c = alphabet.empty() ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        }
        // Now and then a real delimiter, a closing one, or one cut off by the end.
        if (length > delimiter.size() + 4 && round % 3 == 0) {
          const std::size_t at = random() % (length - delimiter.size() - 4);
          const char* trailers[] = {"\r\n", "--", "  \r\n", "-x"};
          const std::string insert = delimiter + trailers[random() % 4];
          bytes.replace(at, insert.size(), insert);
        }
        if (round % 5 == 0 && length > 0) {
          const std::size_t cut = 1 + random() % std::min(length, delimiter.size());
          bytes.replace(length - cut, cut, delimiter.substr(0, cut));
        }
        SCOPED_TRACE(boundary);
        ExpectSame(bytes, delimiter, alphabet.empty() ? "random" : "dense");
      }
    }
  }
}

TEST(DelimiterSearchTest, LongRunsOfLookalikesStillFindTheRealOne) {
  const std::string delimiter = "\r\n-------";
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += (i % 7 == 0) ? "\r\n------x" : "\r-";
  const std::size_t at = bytes.size();
  bytes += delimiter + "--";
  const DelimiterMatch match = FindDelimiter(bytes, delimiter);
  EXPECT_EQ(static_cast<int>(match.kind), static_cast<int>(Kind::kLast));
  EXPECT_EQ(match.start, at);
  ExpectSame(bytes, delimiter, "lookalikes");
}

}  // namespace
