// Differential and split-invariance checks of the chunked body decoder.
//   byte 0: bit 0 picks the mode; bytes 1-2 seed the chunk and piece sizes.
//   framed mode: the rest is a payload, framed in chunks of seeded sizes (with extensions and
//     a trailer); the decoder must give back exactly the payload and end.
//   raw mode: the rest is wire bytes; every split into pieces gives the same data and state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/chunked_decoder.hpp"

namespace {

using transfer::ChunkedDecoder;

struct Outcome {
  std::string data;
  ChunkedDecoder::State state;
};

Outcome Decode(std::string_view wire, unsigned seed, std::size_t max_piece) {
  ChunkedDecoder decoder;
  Outcome outcome{"", decoder.state()};
  auto sink = [&](std::string_view bytes) {
    if (bytes.empty()) std::abort();
    outcome.data.append(bytes.data(), bytes.size());
  };
  while (!wire.empty()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = 1 + (seed >> 16) % max_piece;
    if (size > wire.size()) size = wire.size();
    outcome.state = decoder.Feed(wire.substr(0, size), sink);
    wire.remove_prefix(size);
  }
  return outcome;
}

std::string Frame(std::string_view payload, unsigned seed) {
  std::string wire;
  char size_line[40];
  while (!payload.empty()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = 1 + (seed >> 16) % 300;
    if (size > payload.size()) size = payload.size();
    std::snprintf(size_line, sizeof size_line, (seed & 1) ? "%zX;e=\"1\"\r\n" : "%zx\r\n", size);
    wire += size_line;
    wire.append(payload.data(), size);
    wire += "\r\n";
    payload.remove_prefix(size);
  }
  return wire + "0\r\nT: v\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 3) return 0;
  const bool framed = bytes[0] & 1;
  const unsigned seed = bytes[1] | (bytes[2] << 8);
  std::string_view rest(reinterpret_cast<const char*>(bytes) + 3, size - 3);
  if (framed) {
    Outcome out = Decode(Frame(rest, seed), seed, 64);
    if (out.data != rest || out.state != ChunkedDecoder::State::kDone) std::abort();
    return 0;
  }
  Outcome whole = Decode(rest, 0, rest.size() + 1);
  Outcome pieces = Decode(rest, seed, 1 + seed % 17);
  if (whole.data != pieces.data || whole.state != pieces.state) std::abort();
  return 0;
}
