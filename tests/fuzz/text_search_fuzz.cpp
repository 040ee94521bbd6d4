// Checks FindText against a naive character walk, and TextBetween against FindText.
//   byte 0: start position and case flag; the rest is text, needle and end marker,
//   separated by the first two 0xFF bytes (GBK never uses 0xFF).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text_search.hpp"

namespace {

// Only ASCII letters are folded, so bytes of 0x80 and above always compare exactly.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool Lead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Compares `needle` at offset `at`: a GBK lead byte in the text makes it and the byte after it
// compare exactly, and only single bytes fold case, so with ignore_case "A" matches "a".
bool NaiveMatch(std::string_view text, std::size_t at, std::string_view needle, bool ignore_case) {
  if (at + needle.size() > text.size()) return false;
  std::size_t k = 0;
  while (k < needle.size()) {
    if (Lead(text[at + k])) {  // a GBK pair: both bytes exact
      if (text[at + k] != needle[k]) return false;
      // The needle may end on a lead byte; then only that byte is compared.
      if (k + 1 < needle.size() && text[at + k + 1] != needle[k + 1]) return false;
      k += 2;
    } else {
      char a = text[at + k], b = needle[k];
      if (ignore_case ? Fold(a) != Fold(b) : a != b) return false;
      k += 1;
    }
  }
  return true;
}

// Gives a 1-based position or -1. Starts below 1 begin at the first byte, and the walk steps over
// whole pairs so a match never starts on a trailing byte: a match at offset 0 returns 1.
long long NaiveFind(std::string_view text, std::string_view needle, long long start, bool ic) {
  if (needle.empty()) return -1;
  for (std::size_t at = start < 1 ? 0 : static_cast<std::size_t>(start - 1); at < text.size();
       at += Lead(text[at]) ? 2 : 1) {
    if (NaiveMatch(text, at, needle, ic)) return static_cast<long long>(at) + 1;
  }
  return -1;
}

// Takes the bytes before the first 0xFF and leaves `rest` just after it; with no 0xFF the piece is
// everything and `rest` becomes empty.
std::string_view Cut(std::string_view& rest) {
  std::size_t at = rest.find('\xFF');
  std::string_view piece = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool ignore_case = data[0] & 1;
  // The upper seven bits give starts from -8 to 119: 0x13 sets ignore_case and start 9 - 8 = 1.
  const long long start = static_cast<long long>(data[0] >> 1) - 8;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text(Cut(rest));  // own copies, so ASan sees reads past their ends
  const std::string needle(Cut(rest));
  // The end marker keeps any later 0xFF bytes.
  const std::string end_marker(rest);

  long long found = support::FindText(text, needle, start, ignore_case);
  if (found != NaiveFind(text, needle, start, ignore_case)) std::abort();

  std::string between = support::TextBetween(text, needle, end_marker, start, ignore_case);
  // `p` is the 1-based position just past the needle: found 3 with a two-byte needle gives 5, and
  // the expected piece runs from offset p - 1 for e - p bytes.
  long long p = found == -1 ? -1 : found + static_cast<long long>(needle.size());
  long long e = p == -1 ? -1 : support::FindText(text, end_marker, p, ignore_case);
  std::string expected = e == -1 ? "" : text.substr(static_cast<std::size_t>(p - 1),
                                                     static_cast<std::size_t>(e - p));
  if (between != expected) std::abort();

  // TextOf must yield a NUL-free prefix of the text.
  std::string_view cut = support::TextOf(text);
  if (cut.find('\0') != std::string_view::npos || text.compare(0, cut.size(), cut) != 0) std::abort();
  return 0;
}
