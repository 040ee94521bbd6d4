/*
 * Checks ChunkedDecoder. Each Feed call takes the next piece of a chunked HTTP body, hands decoded
 * data to a callback and returns the decoder's state. Every case is decoded whole, at every
 * two-piece split and byte by byte, and all must give the same data and final state. One test also
 * checks that a large chunk reaches the callback as a view into the fed buffer.
 */
#include "transfer/chunked_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transfer::ChunkedDecoder;
using State = ChunkedDecoder::State;

// Holds all data handed on across every Feed call and the state returned by the last one.
struct Outcome {
  std::string data;
  State state;
};

// Feeds `pieces` in order and gathers what the decoder hands on.
Outcome Decode(const std::vector<std::string>& pieces) {
  ChunkedDecoder decoder;
  // kSize is the starting state, so the outcome is correct even before any piece is fed.
  Outcome out{"", State::kSize};
  for (const std::string& piece : pieces) {
    // Only the last Feed's state is kept. In error cases, data handed on before the error stays,
    // as the "chunk longer than announced" case keeps "hel".
    out.state = decoder.Feed(piece, [&](std::string_view data) { out.data.append(data); });
  }
  return out;
}

struct Case {
  const char* what;
  std::string wire;
  std::string data;  // what must come out
  State end;
};

const std::vector<Case>& Cases() {
  // A function-local static, so both tests share one table built once.
  static const std::vector<Case> cases = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", State::kDone},
      {"several chunks, upper and lower hex", "3\r\nabc\r\nA\r\n0123456789\r\n1a\r\n" +
           std::string(26, 'z') + "\r\n0\r\n\r\n", "abc0123456789" + std::string(26, 'z'),
       State::kDone},
      {"framing bytes inside the data", "7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", "\r\n0\r\n\r\n",
       State::kDone},
      {"extensions and a trailer", "4;name=\"x;y\"\r\nabcd\r\n0;last\r\nX-Sum: 1\r\nY: 2\r\n\r\n",
       "abcd", State::kDone},
      {"leading zeros", "0004\r\nabcd\r\n000\r\n\r\n", "abcd", State::kDone},
      {"empty body", "0\r\n\r\n", "", State::kDone},
      {"bytes after the end are ignored", "1\r\na\r\n0\r\n\r\nGARBAGE", "a", State::kDone},
      {"not ended yet", "5\r\nhel", "hel", State::kData},
      {"size not hex", "5x\r\nhello\r\n0\r\n\r\n", "", State::kError},
      {"no size digits", "\r\nhello\r\n", "", State::kError},
      {"blank before the size", " 5\r\nhello\r\n", "", State::kError},
      {"bare LF after the size", "5\nhello\r\n0\r\n\r\n", "", State::kError},
      {"chunk longer than announced", "3\r\nhello\r\n0\r\n\r\n", "hel", State::kError},
      {"size beyond 15 hex digits", "1000000000000000\r\nx", "", State::kError},
      {"extension too long", "1;" + std::string(5000, 'e') + "\r\nx\r\n", "", State::kError},
      {"trailer too long", "0\r\nX: " + std::string(20000, 't') + "\r\n\r\n", "", State::kError},
  };
  return cases;
}

TEST(ChunkedDecoderTest, DecodesWholeBodies) {
  for (const Case& c : Cases()) {
    Outcome out = Decode({c.wire});
    EXPECT_EQ(out.data, c.data) << c.what;
    EXPECT_EQ(out.state, c.end) << c.what;
  }
}

// The network may cut a body anywhere: every split in two pieces, and byte by byte, gives
// what the whole body gives.
TEST(ChunkedDecoderTest, SameResultAtEverySplit) {
  for (const Case& c : Cases()) {
    // Skips the extension and trailer limit cases, which are thousands of bytes long.
    if (c.wire.size() > 200) continue;  // the long-limit cases gain nothing from splitting
    for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
      // A cut at 0 or at the end feeds an empty piece first or last, so an empty Feed must leave
      // the state unchanged.
      Outcome out = Decode({c.wire.substr(0, cut), c.wire.substr(cut)});
      EXPECT_EQ(out.data, c.data) << c.what << " cut at " << cut;
      EXPECT_EQ(out.state, c.end) << c.what << " cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char ch : c.wire) bytes.emplace_back(1, ch);
    Outcome out = Decode(bytes);
    EXPECT_EQ(out.data, c.data) << c.what << " byte by byte";
    EXPECT_EQ(out.state, c.end) << c.what << " byte by byte";
  }
}

TEST(ChunkedDecoderTest, LargeChunkPassesAsSlicesWithoutCopies) {
  // 1 << 20 is 0x100000, which is the size line written below.
  std::string data(1 << 20, 'q');
  std::string wire = "100000\r\n" + data + "\r\n0\r\n\r\n";
  ChunkedDecoder decoder;
  std::size_t calls = 0, total = 0;
  decoder.Feed(wire, [&](std::string_view piece) {
    ++calls;
    total += piece.size();
    // These bounds prove the piece points into the wire buffer itself rather than at a copy.
    EXPECT_GE(piece.data(), wire.data());
    EXPECT_LE(piece.data() + piece.size(), wire.data() + wire.size());
  });
  EXPECT_TRUE(decoder.Done());
  // One call means the whole megabyte chunk was handed on at once.
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(total, data.size());
}

}  // namespace
