#include "transfer/multipart_reader.hpp"

#include <algorithm>

#include "http/header_fields.hpp"
#include "transfer/delimiter_search.hpp"

namespace transfer {
namespace {

using State = MultipartFileReader::State;
using Kind = DelimiterMatch::Kind;

// A boundary is 1 to 70 of the characters MIME allows, and may not end in a space. No CR
// can occur in it, which the delimiter search relies on.
bool IsValidBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
  for (char c : boundary) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Part headers end their lines in CR LF. A bare LF means the framing is not what it seems,
// and guessing could take file bytes for headers.
bool HasBareLineFeed(std::string_view headers) {
  for (std::size_t i = headers.find('\n'); i != std::string_view::npos;
       i = headers.find('\n', i + 1)) {
    if (i == 0 || headers[i - 1] != '\r') return true;
  }
  return false;
}

bool IsFilePart(std::string_view headers) {
  std::string_view disposition;
  if (!http::HeaderValue(headers, "Content-Disposition", disposition)) return false;
  std::string value;
  if (http::HeaderParameter(disposition, "filename", value)) return true;
  if (http::HeaderParameter(disposition, "filename*", value)) return true;
  return http::HeaderParameter(disposition, "name", value) && value == "file";
}

// The state a delimiter leads to: the file part ends the reading; a closing delimiter
// before any file part means the body holds no file.
State AfterDelimiter(State state, Kind kind) {
  if (state == State::kFileData) return State::kDone;
  return kind == Kind::kLast ? State::kError : State::kPartHeaders;
}

}  // namespace

std::string BoundaryFromHead(std::string_view head) {
  std::string_view content_type;
  if (!http::HeaderValue(head, "Content-Type", content_type)) return "";
  if (!http::EqualsIgnoreCase(http::MediaType(content_type), "multipart/form-data")) return "";
  std::string boundary;
  if (!http::HeaderParameter(content_type, "boundary", boundary)) return "";
  return IsValidBoundary(boundary) ? boundary : "";
}

MultipartFileReader::MultipartFileReader(std::string boundary)
    : delimiter_("\r\n--" + boundary),
      // The body may open with "--boundary" directly: a virtual CR LF lets that first
      // delimiter look like every other one.
      carry_("\r\n") {
  if (!IsValidBoundary(boundary)) state_ = State::kError;
}

MultipartFileReader::State MultipartFileReader::Feed(std::string_view chunk, const Sink& sink) {
  // Every pass consumes input or moves the state on, so the loop ends.
  while (!chunk.empty() && state_ != State::kDone && state_ != State::kError) {
    chunk = state_ == State::kPartHeaders ? FeedHeaders(chunk) : FeedBody(chunk, sink);
  }
  return state_;
}

void MultipartFileReader::Emit(std::string_view bytes, const Sink& sink) const {
  if (state_ == State::kFileData && !bytes.empty()) sink(bytes);
}

// Passes on the data in front of the first delimiter and returns the input after it.
// Only the few bytes that may begin a delimiter are copied, into carry_.
std::string_view MultipartFileReader::FeedBody(std::string_view chunk, const Sink& sink) {
  if (!carry_.empty()) {
    const std::size_t held = carry_.size();
    const std::size_t take = std::min(chunk.size(), DelimiterHoldBack(delimiter_));
    carry_.append(chunk.data(), take);
    DelimiterMatch m = FindDelimiter(carry_, delimiter_);
    if (m.kind == Kind::kNone || m.start >= held) {
      // The held bytes were data after all; search the chunk itself from its start.
      Emit(std::string_view(carry_).substr(0, held), sink);
      carry_.clear();
    } else {
      Emit(std::string_view(carry_).substr(0, m.start), sink);
      if (m.kind == Kind::kPartial) {
        carry_.erase(0, m.start);
        return chunk.substr(take);
      }
      carry_.clear();
      state_ = AfterDelimiter(state_, m.kind);
      return chunk.substr(std::min(chunk.size(), m.next > held ? m.next - held : 0));
    }
  }
  DelimiterMatch m = FindDelimiter(chunk, delimiter_);
  Emit(chunk.substr(0, m.start), sink);
  if (m.kind == Kind::kNone) return {};
  if (m.kind == Kind::kPartial) {
    carry_.assign(chunk.data() + m.start, chunk.size() - m.start);
    return {};
  }
  state_ = AfterDelimiter(state_, m.kind);
  return chunk.substr(m.next);
}

// Gathers a part's header block up to its blank line, then picks the part's role.
std::string_view MultipartFileReader::FeedHeaders(std::string_view chunk) {
  const std::size_t old = headers_.size();
  const std::size_t take = std::min(chunk.size(), kMaxPartHeaderBytes - old);
  headers_.append(chunk.data(), take);
  std::size_t end = std::string::npos;
  if (headers_.compare(0, 2, "\r\n") == 0) {
    end = 2;  // a part without headers
  } else {
    std::size_t blank = headers_.find("\r\n\r\n", old > 3 ? old - 3 : 0);
    if (blank != std::string::npos) end = blank + 4;
  }
  if (end == std::string::npos) {
    if (headers_.size() >= kMaxPartHeaderBytes) state_ = State::kError;
    return chunk.substr(take);
  }
  std::string_view block = std::string_view(headers_).substr(0, end);
  if (HasBareLineFeed(block)) {
    state_ = State::kError;
  } else {
    state_ = IsFilePart(block) ? State::kFileData : State::kOtherPart;
  }
  headers_.clear();
  return chunk.substr(end - old);
}

}  // namespace transfer
