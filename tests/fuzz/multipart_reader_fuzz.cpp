// Differential and split-invariance checks of the multipart file reader.
//   byte 0: bit 0 picks the mode, the rest the boundary; bytes 1-2 seed the chunk sizes.
//   framed mode: the rest is a file payload wrapped in a form body; the output must equal
//     what a naive scan for the first real delimiter says.
//   raw mode: the rest is a whole body; every chunking must give the same output and state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/delimiter_search.hpp"
#include "transfer/multipart_reader.hpp"

namespace {

using transfer::MultipartFileReader;

const char* const kBoundaries[] = {"b", "--", "ab", "----WebKitFormBoundary7MA4YWxkTrZu0gW1",
                                   "---------------------------7353230313",
                                   "------------------------d74496d66958873e", "a b", ""};

struct Outcome {
  std::string out;
  MultipartFileReader::State state;
};

Outcome FeedInChunks(const std::string& boundary, std::string_view body, unsigned seed,
                     std::size_t max_chunk) {
  MultipartFileReader reader(boundary);
  Outcome outcome{"", reader.state()};
  auto sink = [&](std::string_view bytes) {
    if (bytes.empty()) std::abort();
    outcome.out.append(bytes.data(), bytes.size());
  };
  while (!body.empty()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = 1 + (seed >> 16) % max_chunk;
    if (size > body.size()) size = body.size();
    outcome.state = reader.Feed(body.substr(0, size), sink);
    body.remove_prefix(size);
  }
  return outcome;
}

// Where the file ends: the first "\r\n--boundary" followed by "--" or blanks and CR LF.
std::size_t NaiveFileEnd(const std::string& data, const std::string& boundary) {
  const std::string delimiter = "\r\n--" + boundary;
  for (std::size_t i = 0; i + delimiter.size() <= data.size(); ++i) {
    if (data.compare(i, delimiter.size(), delimiter) != 0) continue;
    std::size_t j = i + delimiter.size();
    if (data.compare(j, 2, "--") == 0) return i;
    std::size_t blanks = 0;
    while (j < data.size() && (data[j] == ' ' || data[j] == '\t')) ++j, ++blanks;
    if (blanks <= transfer::kMaxDelimiterPadding && data.compare(j, 2, "\r\n") == 0) return i;
  }
  std::abort();  // the closing delimiter is always there
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string boundary = kBoundaries[(data[0] >> 1) % (sizeof(kBoundaries) / sizeof(*kBoundaries))];
  const unsigned seed = data[1] | (data[2] << 8);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t max_chunk = 1 + data[2] % 64;

  if (data[0] & 1) {
    Outcome whole = FeedInChunks(boundary, rest, 0, rest.size() + 1);
    Outcome pieces = FeedInChunks(boundary, rest, seed, max_chunk);
    if (whole.out != pieces.out || whole.state != pieces.state) std::abort();
    return 0;
  }
  if (boundary.empty()) return 0;
  const std::string headers =
      "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n";
  const std::string tail = std::string(rest) + "\r\n--" + boundary + "--\r\n";
  const std::string body = "--" + boundary + "\r\n" + headers + tail;
  Outcome outcome = FeedInChunks(boundary, body, seed, max_chunk);
  if (outcome.state != MultipartFileReader::State::kDone) std::abort();
  if (outcome.out != tail.substr(0, NaiveFileEnd(tail, boundary))) std::abort();
  return 0;
}
