#pragma once
#include <cstddef>
#include <string_view>

// Finds a multipart delimiter ("\r\n--" + boundary) in a run of body bytes. A delimiter
// counts only with what must follow it: "--" (the last one) or optional blanks and CR LF.
// Anything else is ordinary data, so file bytes that merely resemble a delimiter survive.

namespace transfer {

/// Blanks allowed between a boundary and its CR LF.
constexpr std::size_t kMaxDelimiterPadding = 32;

struct DelimiterMatch {
  enum class Kind {
    kNone,     // no delimiter starts in the bytes: all of them are data
    kPartial,  // one may start at `start` but the bytes end too soon to tell
    kNext,     // a delimiter at `start`; the next part's headers begin at `next`
    kLast,     // the closing delimiter at `start`; `next` is just after its "--"
  };
  Kind kind = Kind::kNone;
  std::size_t start = 0;  // bytes before this offset are data (all of them for kNone)
  std::size_t next = 0;
};

/// Bytes to hold back at most when a chunk ends on a kPartial match.
inline std::size_t DelimiterHoldBack(std::string_view delimiter) {
  return delimiter.size() + kMaxDelimiterPadding + 2;
}

/// The first delimiter (or possible start of one) in `bytes`.
DelimiterMatch FindDelimiter(std::string_view bytes, std::string_view delimiter);

}  // namespace transfer
