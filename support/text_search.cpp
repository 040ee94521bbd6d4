#include "support/text_search.hpp"

#include <cstring>

#include "support/gbk_chars.hpp"

namespace support {
namespace {


// Compares `needle` with `text` at `at`, which starts a character. Only single-byte
// characters of the text fold case; both bytes of a GBK character compare exactly, so a
// trail byte that happens to be an ASCII letter never matches its other case.
bool MatchesAt(std::string_view text, size_t at, std::string_view needle, bool ignore_case) {
  if (!ignore_case) return text[at] == needle[0] && std::memcmp(text.data() + at, needle.data(), needle.size()) == 0;
  bool trail = false;
  for (size_t k = 0; k < needle.size(); ++k) {
    char t = text[at + k];
    char n = needle[k];
    if (trail || IsSearchLeadByte(t)) {
      if (t != n) return false;
      trail = !trail && IsSearchLeadByte(t);
    } else if (FoldAscii(t) != FoldAscii(n)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view TextOf(std::string_view bytes) {
  const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
  if (nul == nullptr) return bytes;
  return bytes.substr(0, static_cast<const char*>(nul) - bytes.data());
}

long long FindText(std::string_view text, std::string_view needle, long long start,
                   bool ignore_case) {
  if (needle.empty() || needle.size() > text.size()) return -1;
  if (start > static_cast<long long>(text.size())) return -1;
  size_t at = start < 1 ? 0 : static_cast<size_t>(start - 1);
  const size_t last = text.size() - needle.size();
  // Step a character at a time so that a match never starts on a GBK trail byte.
  while (at <= last) {
    if (MatchesAt(text, at, needle, ignore_case)) return static_cast<long long>(at) + 1;
    at += IsSearchLeadByte(text[at]) ? 2 : 1;
  }
  return -1;
}

std::string TextBetween(std::string_view text, std::string_view start_marker,
                        std::string_view end_marker, long long start, bool ignore_case) {
  long long begin = FindText(text, start_marker, start, ignore_case);
  if (begin == -1) return "";
  long long p = begin + static_cast<long long>(start_marker.size());
  long long end = FindText(text, end_marker, p, ignore_case);
  if (end == -1) return "";
  return std::string(text.substr(static_cast<size_t>(p - 1), static_cast<size_t>(end - p)));
}

}  // namespace support
