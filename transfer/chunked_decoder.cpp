/*
 * Decodes a chunked body incrementally. Feed passes whole slices to FeedData while in kData;
 * outside it, Feed sends one byte at a time to FeedFraming, which hands the byte to SizeDigit, the
 * extension rule or TrailerByte. The state, the bytes left in the chunk and a pending CR
 * (expect_lf_) all persist between Feed calls, so a size line or a CR LF split across pieces still
 * decodes.
 */
#include "transfer/chunked_decoder.hpp"

#include <algorithm>

namespace transfer {
namespace {

// 15 hex digits keep every size below 2^60: no overflow, and more than any disk holds.
constexpr std::size_t kMaxSizeDigits = 15;
constexpr std::size_t kMaxExtensionBytes = 4096;
constexpr std::size_t kMaxTrailerBytes = 16384;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ChunkedDecoder::State ChunkedDecoder::Feed(std::string_view input, const Sink& sink) {
  std::size_t i = 0;
  // Input is ignored once the decoder is done or has failed.
  while (i < input.size() && state_ != State::kDone && state_ != State::kError) {
    if (state_ == State::kData) {
      i += FeedData(input.substr(i), sink);
    } else {
      FeedFraming(input[i]);
      ++i;
    }
  }
  return state_;
}

std::size_t ChunkedDecoder::FeedData(std::string_view input, const Sink& sink) {
  // If 10 bytes of the chunk are due and 4 arrive, the sink gets 4, 6 stay due, and the state
  // stays kData.
  std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, input.size()));
  if (take > 0) sink(input.substr(0, take));
  chunk_left_ -= take;
  if (chunk_left_ == 0) state_ = State::kDataEnd;
  return take;
}

// One byte of the framing around the data: size lines, the CR LF after data, the trailer.
void ChunkedDecoder::FeedFraming(char c) {
  if (expect_lf_) {
    expect_lf_ = false;
    if (c != '\n') {
      state_ = State::kError;
    } else if (state_ == State::kSizeEnd) {
      // A size of 0 marks the last chunk, and the trailer follows.
      state_ = chunk_left_ > 0 ? State::kData : State::kTrailer;
      line_bytes_ = 0;
    } else if (state_ == State::kDataEnd) {
      state_ = State::kSize;
      digits_ = 0;
    } else if (line_bytes_ == 0) {
      state_ = State::kDone;  // the empty line that ends the trailer
    } else {
      line_bytes_ = 0;
    }
    return;
  }
  switch (state_) {
    case State::kSize: SizeDigit(c); break;
    case State::kExtension:
      if (c == '\r') {
        state_ = State::kSizeEnd;
        expect_lf_ = true;
      } else if (++line_bytes_ > kMaxExtensionBytes) {
        state_ = State::kError;
      }
      break;
    case State::kDataEnd:
      if (c == '\r') expect_lf_ = true; else state_ = State::kError;
      break;
    case State::kTrailer: TrailerByte(c); break;
    default: state_ = State::kError; break;
  }
}

void ChunkedDecoder::SizeDigit(char c) {
  int value = HexValue(c);
  // "1A" gives 26. A sixteenth digit falls through to the error branch.
  if (value >= 0 && digits_ < kMaxSizeDigits) {
    chunk_left_ = chunk_left_ * 16 + static_cast<unsigned>(value);
    ++digits_;
  } else if (digits_ > 0 && (c == ';' || c == '\r')) {
    state_ = c == ';' ? State::kExtension : State::kSizeEnd;
    expect_lf_ = c == '\r';
    line_bytes_ = 0;
  } else {
    state_ = State::kError;
  }
}

void ChunkedDecoder::TrailerByte(char c) {
  // The count covers every trailer line, including CRs, so many short lines still hit the limit.
  if (++trailer_bytes_ > kMaxTrailerBytes) {
    state_ = State::kError;
  } else if (c == '\r') {
    expect_lf_ = true;
  } else {
    ++line_bytes_;
  }
}

}  // namespace transfer
