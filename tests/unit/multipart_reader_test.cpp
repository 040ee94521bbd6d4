/*
 * Tests MultipartFileReader, which is fed an upload body in pieces, passes the content of its file
 * part to a callback and returns a State after each piece, and BoundaryFromHead, which pulls the
 * boundary out of a request head. MakeBody wraps a payload in one of several body styles and
 * records where the file part and the closing delimiter lie; Feed replays the body in given pieces
 * and checks after each that the output is a prefix of the payload and that kDone appears exactly
 * when the closing delimiter is in.
 */
#include "transfer/multipart_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transfer::BoundaryFromHead;
using transfer::MultipartFileReader;
using State = MultipartFileReader::State;

// Boundaries with the lengths and dash runs clients commonly send; the long runs of '-' give many
// partial matches.
const std::string kChromium = "----WebKitFormBoundary7MA4YWxkTrZu0gW1";
const std::string kFirefox = "---------------------------735323031399963166993862150";
const std::string kCurl = "------------------------d74496d66958873e";

const std::string kFileHeaders =
    "Content-Disposition: form-data; name=\"file\"; filename=\"b.zzz\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";

// One way of wrapping a file in a body. Parts before the file part are given whole
// (headers and content); the file part's headers come last.
struct BodyStyle {
  const char* name;
  std::string boundary;
  std::string preamble;
  std::vector<std::string> parts_before;
  std::string file_headers;
  std::string padding = "";  // blanks after each boundary
};

// done_at lies just after the closing "--", before the CR LF that follows, so the reader must
// report kDone without waiting for that CR LF.
struct Body {
  std::string bytes;
  size_t file_headers_start = 0;  // offset of the file part's headers
  size_t file_start = 0;          // offset of its first byte
  size_t file_end = 0;            // offset just past its last byte
  size_t done_at = 0;             // bytes needed before the reader may report the end
};

Body MakeBody(const BodyStyle& style, const std::string& payload) {
  const std::string& b = style.boundary;
  Body body;
  // The first delimiter has no CR LF before it unless a style's preamble supplies one; every later
  // one does, and the CR LF before a delimiter belongs to it, not to the part before.
  body.bytes = style.preamble + "--" + b + style.padding + "\r\n";
  for (const std::string& part : style.parts_before) {
    body.bytes += part + "\r\n--" + b + style.padding + "\r\n";
  }
  body.file_headers_start = body.bytes.size();
  body.bytes += style.file_headers;
  body.file_start = body.bytes.size();
  body.bytes += payload;
  body.file_end = body.bytes.size();
  body.bytes += "\r\n--" + b + "--";
  body.done_at = body.bytes.size();
  body.bytes += "\r\nepilogue ignored\r\n";
  return body;
}

struct Outcome {
  std::string out;
  State state = State::kPreamble;
  int empty_slices = 0;
};

// Feeds `pieces` one after another, checking after each that the output is a prefix of
// `payload` and that the end is reported exactly when the closing delimiter is in.
Outcome Feed(const std::string& boundary, const std::vector<std::string_view>& pieces,
         const Body* body = nullptr, const std::string* payload = nullptr) {
  MultipartFileReader reader(boundary);
  Outcome run;
  size_t fed = 0;
  for (std::string_view piece : pieces) {
    run.state = reader.Feed(piece, [&](std::string_view bytes) {
      if (bytes.empty()) ++run.empty_slices;
      run.out.append(bytes.data(), bytes.size());
    });
    fed += piece.size();
    if (body != nullptr) {
      // compare clamps the length to what the payload has left, so output longer than the payload,
      // or differing in any byte, fails here.
      EXPECT_EQ(payload->compare(0, run.out.size(), run.out), 0) << "fed " << fed;
      EXPECT_EQ(run.state == State::kDone, fed >= body->done_at) << "fed " << fed;
    }
  }
  return run;
}

// Beyond plain bodies: a preamble line "--" + boundary + "x" that is no delimiter; a field holding
// "-- text" and a part with no headers, both skipped; a file part with name=file but no filename;
// one with a filename under another name; and blanks after each boundary.
const BodyStyle kStyles[] = {
    {"chromium", kChromium, "", {}, kFileHeaders},
    {"firefox", kFirefox, "", {},
     "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
     "Content-Type: text/plain\r\n\r\n"},
    {"curl", kCurl, "", {},
     "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
     "Content-Type: text/plain\r\n\r\n"},
    {"preamble and a field first", kChromium, "preamble\r\n--" + kChromium + "x\r\n",
     {"Content-Disposition: form-data; name=\"note\"\r\n\r\nsome\r\n-- text",
      "\r\nno headers at all"},
     kFileHeaders},
    {"body opens with CR LF", kCurl, "\r\n", {}, kFileHeaders},
    {"named file, no filename", kFirefox, "", {},
     "content-disposition: form-data; name=file\r\n\r\n"},
    {"other name with a filename", "simple boundary", "", {},
     "Content-Disposition: form-data; name=\"up\"; filename=\"x;y.bin\"\r\n\r\n"},
    {"padding after boundaries", kCurl, "", {}, kFileHeaders, " \t "},
};

std::vector<std::string> Payloads(const std::string& b) {
  std::string blob;
  unsigned seed = 12345;
  // The blob draws 600 bytes from CR, LF, '-', NUL and the last three bytes of the boundary, so
  // near-delimiters occur at random spots.
  const std::string alphabet = "\r\n-" + b.substr(b.size() - 3) + std::string(1, '\0');
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    blob += alphabet[(seed >> 16) % alphabet.size()];
  }
  // Each payload mimics a delimiter that fails late: a boundary cut short, followed by X, "-x",
  // blanks then x, or a lone CR; a delimiter line at the very start of the data, whose preceding
  // CR LF ends the header block; or an ending on CR or a delimiter prefix that must be held back
  // and then released.
  return {
      "hello",
      "",
      std::string("\0\0bin\0ary\0", 10),
      "Referer: x\r\nPOST /upload/?file=a&file_size=1 HTTP/1.1\r\nGET / HTTP/1.1\r\n\r\n",
      "\r\n--",
      "x\r\n--" + b.substr(0, b.size() - 1),
      "\r\n--" + b + "X",
      "\r\n--" + b + "-x",
      "\r\n--" + b + "  x\r\n",
      "\r\n--" + b + "\rx",
      "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"y\"\r\n\r\n",
      "\r\n\r\n",
      "ends with CR\r",
      "ends with a delimiter prefix\r\n--" + b.substr(0, 5),
      blob,
  };
}

TEST(MultipartReaderTest, YieldsTheFileForEverySplit) {
  for (const BodyStyle& style : kStyles) {
    for (const std::string& payload : Payloads(style.boundary)) {
      SCOPED_TRACE(std::string(style.name) + " / payload of " + std::to_string(payload.size()));
      Body body = MakeBody(style, payload);
      std::string_view all = body.bytes;

      Outcome whole = Feed(style.boundary, {all}, &body, &payload);
      EXPECT_EQ(whole.out, payload);
      EXPECT_EQ(whole.state, State::kDone);

      // Cuts at every offset, both ends included, so one of the two pieces may be empty.
      for (size_t i = 0; i <= all.size(); ++i) {
        Outcome two = Feed(style.boundary, {all.substr(0, i), all.substr(i)}, &body, &payload);
        ASSERT_EQ(two.out, payload) << "split at " << i;
        // The reader never calls the sink with an empty slice, however the body is cut.
        EXPECT_EQ(two.empty_slices, 0);
      }

      std::vector<std::string_view> bytes;
      for (size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
      EXPECT_EQ(Feed(style.boundary, bytes, &body, &payload).out, payload);
    }
  }
}

// First cuts run from three bytes before the file part's headers to one past the first payload
// byte, second cuts from two bytes before the payload's end to one past done_at, so cuts fall
// inside the header terminator, the payload edges and the closing delimiter.
TEST(MultipartReaderTest, ThreePiecesAroundPartHeadersAndClosingDelimiter) {
  for (const BodyStyle& style : kStyles) {
    const std::string b = style.boundary;
    for (const std::string& payload : {std::string("hello"), std::string(),
                                       "\r\n--" + b + "X\r\n--" + b.substr(0, 4)}) {
      SCOPED_TRACE(std::string(style.name) + " / payload of " + std::to_string(payload.size()));
      Body body = MakeBody(style, payload);
      std::string_view all = body.bytes;
      const size_t first_from = body.file_headers_start > 3 ? body.file_headers_start - 3 : 0;
      for (size_t i = first_from; i <= body.file_start + 1; ++i) {
        for (size_t j = std::max(i, body.file_end - std::min<size_t>(body.file_end, 2));
             j <= body.done_at + 1; ++j) {
          Outcome three =
              Feed(b, {all.substr(0, i), all.substr(i, j - i), all.substr(j)}, &body, &payload);
          ASSERT_EQ(three.out, payload) << "splits at " << i << " and " << j;
        }
      }
    }
  }
}

// A bad boundary, an oversized or bare-LF header block, or a body that closes before any file part
// ends in kError; a body whose boundary never shows stays kPreamble, and one that never closes
// stays kFileData. Only kFileData may have passed bytes on.
TEST(MultipartReaderTest, MalformedInputFailsWithoutYieldingAFile) {
  const std::string b = kChromium;
  const std::string open = "--" + b + "\r\n";
  const std::string close = "\r\n--" + b + "--\r\n";
  const std::string long_header = "X-Pad: " + std::string(transfer::kMaxPartHeaderBytes, 'p') + "\r\n";
  struct Row {
    const char* name;
    std::string boundary;
    std::string body;
    State expected;
  };
  const Row rows[] = {
      {"empty boundary", "", open + kFileHeaders + "data" + close, State::kError},
      {"boundary over 70 bytes", std::string(71, 'b'), "--" + std::string(71, 'b') + "\r\n",
       State::kError},
      {"boundary with a CR", "a\rb", "--a\rb\r\n" + kFileHeaders + "x\r\n--a\rb--",
       State::kError},
      {"part headers over the limit", b, open + long_header + kFileHeaders + "data" + close,
       State::kError},
      {"closed without a file part", b,
       open + "Content-Disposition: form-data; name=\"note\"\r\n\r\nx" + close, State::kError},
      {"closed at once", b, "--" + b + "--\r\n", State::kError},
      {"bare LF in part headers", b,
       open + "Content-Disposition: form-data; name=\"file\"; filename=\"a\"\n\r\n\r\nx" + close,
       State::kError},
      {"boundary never appears", b, "--other\r\n" + kFileHeaders + "data\r\n--other--",
       State::kPreamble},
      {"delimiter never closes", b, open + kFileHeaders + "data", State::kFileData},
  };
  for (const Row& row : rows) {
    std::string_view body = row.body;
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    for (const auto& pieces : {std::vector<std::string_view>{body}, bytes}) {
      Outcome outcome = Feed(row.boundary, pieces);
      EXPECT_EQ(outcome.state, row.expected) << row.name;
      if (row.expected != State::kFileData) EXPECT_EQ(outcome.out, "") << row.name;
    }
  }
}

TEST(MultipartReaderTest, PartHeadersUpToTheLimitAreRead) {
  const std::string b = kCurl;
  std::string headers = kFileHeaders;
  // The pad is limit − size − 9, the 9 being "X-Pad: " and its CR LF, so the block, counted
  // through its closing blank line, is exactly kMaxPartHeaderBytes; the limit is inclusive.
  headers.insert(0, "X-Pad: " + std::string(transfer::kMaxPartHeaderBytes - headers.size() - 9, 'p') + "\r\n");
  ASSERT_EQ(headers.size(), transfer::kMaxPartHeaderBytes);
  std::string body = "--" + b + "\r\n" + headers + "data\r\n--" + b + "--";
  Outcome outcome = Feed(b, {body});
  EXPECT_EQ(outcome.state, State::kDone);
  EXPECT_EQ(outcome.out, "data");
}

// The reader hands out slices of the caller's chunk rather than copies, checked by address range;
// the lone CR at 100 is passed on once the 'z' after it rules out a delimiter.
TEST(MultipartReaderTest, HandsOutSlicesOfTheChunkAndIgnoresWhatFollows) {
  const std::string b = kChromium;
  MultipartFileReader reader(b);
  std::string out;
  auto sink = [&](std::string_view bytes) { out.append(bytes.data(), bytes.size()); };
  ASSERT_EQ(reader.Feed("--" + b + "\r\n" + kFileHeaders, sink), State::kFileData);

  std::string chunk(65536, 'z');
  chunk[100] = '\r';
  const char* first = chunk.data();
  const char* last = chunk.data() + chunk.size();
  bool outside = false;
  reader.Feed(chunk, [&](std::string_view bytes) {
    outside = outside || bytes.data() < first || bytes.data() + bytes.size() > last;
    sink(bytes);
  });
  EXPECT_FALSE(outside);
  EXPECT_EQ(out, chunk);

  // A plain delimiter after the file part already ends it with kDone; the next part's headers,
  // "more" and anything fed later are ignored.
  EXPECT_EQ(reader.Feed("\r\n--" + b + "\r\nContent-Disposition: x\r\n\r\nmore", sink),
            State::kDone);
  EXPECT_EQ(reader.Feed("after the end", sink), State::kDone);
  EXPECT_EQ(out, chunk);
}

// Yields the boundary or an empty string. Header and media type match in any case, quotes are
// removed, the value ends at ";", the parameter name must be boundary in any case, and bare LF
// lines are read. 70 bytes pass but 71 do not; empty values, unclosed quotes, a trailing space,
// '<', a byte above 0x7F, another media type or header, or a header after the blank line give "".
TEST(MultipartReaderTest, BoundaryFromHeadRows) {
  const std::string line = "POST /upload/?file=a:b.txt&file_size=5 HTTP/1.1\r\nHost: h\r\n";
  struct Row {
    const char* name;
    std::string head;
    std::string expected;
  };
  const Row rows[] = {
      {"chromium", line + "Content-Type: multipart/form-data; boundary=" + kChromium + "\r\n\r\n",
       kChromium},
      {"firefox", line + "Content-Type: multipart/form-data; boundary=" + kFirefox + "\r\n", kFirefox},
      {"lower-case name", line + "content-type: Multipart/Form-Data; boundary=" + kCurl + "\r\n",
       kCurl},
      {"quoted", line + "Content-Type: multipart/form-data; boundary=\"simple boundary\"\r\n",
       "simple boundary"},
      {"parameter after", line + "Content-Type: multipart/form-data; boundary=abc; charset=x\r\n",
       "abc"},
      {"parameter name case", line + "Content-Type: multipart/form-data; BOUNDARY=abc\r\n", "abc"},
      {"similar parameter first", line + "Content-Type: multipart/form-data; xboundary=no; boundary=yes\r\n",
       "yes"},
      {"bare LF lines", "POST / HTTP/1.1\nContent-Type: multipart/form-data; boundary=abc\n\n", "abc"},
      {"70 bytes", line + "Content-Type: multipart/form-data; boundary=" + std::string(70, '-') + "\r\n",
       std::string(70, '-')},
      {"71 bytes", line + "Content-Type: multipart/form-data; boundary=" + std::string(71, '-') + "\r\n",
       ""},
      {"no boundary", line + "Content-Type: multipart/form-data\r\n", ""},
      {"empty boundary", line + "Content-Type: multipart/form-data; boundary=\r\n", ""},
      {"empty quoted boundary", line + "Content-Type: multipart/form-data; boundary=\"\"\r\n", ""},
      {"unclosed quote", line + "Content-Type: multipart/form-data; boundary=\"abc\r\n", ""},
      {"trailing space", line + "Content-Type: multipart/form-data; boundary=\"abc \"\r\n", ""},
      {"forbidden byte", line + "Content-Type: multipart/form-data; boundary=a<b\r\n", ""},
      {"GBK byte", line + "Content-Type: multipart/form-data; boundary=a\xD6\xD0\r\n", ""},
      {"not form data", line + "Content-Type: text/plain; boundary=abc\r\n", ""},
      {"other header only", line + "X-Content-Type: multipart/form-data; boundary=abc\r\n", ""},
      {"only in the body", line + "\r\nContent-Type: multipart/form-data; boundary=abc\r\n", ""},
      {"no head", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(BoundaryFromHead(row.head), row.expected) << row.name;
}

}  // namespace
