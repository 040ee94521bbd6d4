#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace transfer {

/// Incremental decoder of a body sent with "Transfer-Encoding: chunked": fed the wire bytes
/// in pieces of any size, it hands on exactly the chunks' data, in order, and says when the
/// last chunk and its trailer have ended. Framing it cannot read (a size that is not hex or
/// too large, a chunk not followed by CR LF, an over-long extension or trailer) fails. It
/// never sees a socket. Not thread safe: one decoder per body.
class ChunkedDecoder {
 public:
  enum class State { kSize, kExtension, kSizeEnd, kData, kDataEnd, kTrailer, kDone, kError };
  using Sink = std::function<void(std::string_view data)>;

  /// Decodes the next wire bytes; data goes to `sink`, possibly as slices of `input`.
  /// Bytes after the end of the body are ignored.
  State Feed(std::string_view input, const Sink& sink);

  State state() const { return state_; }
  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kError; }

 private:
  std::size_t FeedData(std::string_view input, const Sink& sink);
  void FeedFraming(char c);
  void SizeDigit(char c);
  void TrailerByte(char c);

  State state_ = State::kSize;
  std::uint64_t chunk_left_ = 0;   // data bytes of the current chunk still due
  std::size_t digits_ = 0;         // hex digits of the current size line
  std::size_t line_bytes_ = 0;     // bytes of the current extension or trailer line
  std::size_t trailer_bytes_ = 0;  // bytes of the whole trailer
  bool expect_lf_ = false;         // a CR was read; its LF is due
};

}  // namespace transfer
