/*
 * Holds byte helpers for upload requests, plus one shared copy of the latest header packet text
 * kept behind a mutex. Positions are 1-based, with -1 meaning no hit. Query fields are read only
 * from the request line, between "?" and the next space. The shared variants copy the text under
 * the lock and then parse that copy without holding it.
 */
#include "transfer/upload_query.hpp"

#include <mutex>

#include "support/gbk_chars.hpp"
#include "support/text_search.hpp"

namespace transfer {
namespace {

std::mutex request_text_mutex;
std::string request_text;  // text of the latest upload header packet; guarded by request_text_mutex

std::string CurrentRequestText() {
  std::lock_guard<std::mutex> guard(request_text_mutex);
  return request_text;
}

}  // namespace

long long FindBytes(std::string_view haystack, std::string_view needle, long long start) {
  if (haystack.empty() || needle.empty()) return -1;
  // Start 0 and 1 both begin at index 0; start 5 begins at index 4.
  size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  // A start past the end, or a needle longer than what remains, gives -1 without searching.
  if (from > haystack.size() || needle.size() > haystack.size() - from) return -1;
  size_t at = haystack.find(needle, from);
  return at == std::string_view::npos ? -1 : static_cast<long long>(at) + 1;
}

std::string BytesLeft(std::string_view bytes, long long count) {
  if (count < 1) return "";
  // substr clamps an oversized count, so "ab" with count 5 gives "ab".
  return std::string(bytes.substr(0, static_cast<size_t>(count)));
}

std::string BytesRight(std::string_view bytes, long long count) {
  if (count < 1) return "";
  // Clamping keeps the substr start from underflowing: "abc" with count 2 gives "bc".
  size_t n = count < static_cast<long long>(bytes.size()) ? static_cast<size_t>(count)
                                                           : bytes.size();
  return std::string(bytes.substr(bytes.size() - n));
}

void SetRequestText(std::string_view text) {
  std::lock_guard<std::mutex> guard(request_text_mutex);
  request_text.assign(text.data(), text.size());
}

std::string RequestQueryOf(std::string_view text) {
  // Cutting at the first CRLF keeps a "?" in a later header from being read as the query.
  std::string_view first_line = text.substr(0, text.find("\r\n"));
  return support::TextBetween(first_line, "?", " ", 1, true);
}

std::string RequestQuery() { return RequestQueryOf(CurrentRequestText()); }

std::string TextAfterLast(std::string_view text, std::string_view marker) {
  long long last = -1;
  long long from = 1;
  // Resume one character after each hit: overlapping hits count and the GBK stepping holds.
  for (long long at; (at = support::FindText(text, marker, from)) != -1;) {
    last = at;
    from = at + (support::IsSearchLeadByte(text[at - 1]) ? 2 : 1);
  }
  if (last == -1) return "";
  // `last` is 1-based, so `last - 1` plus the marker's length is the first byte after the hit. For
  // "a=1&a=2" with "a=", the last hit is 5 and the result is "2".
  return std::string(text.substr(static_cast<size_t>(last - 1) + marker.size()));
}

std::string QueryFieldOf(std::string_view request_text, std::string_view name) {
  std::string query = RequestQueryOf(request_text);
  std::string key = std::string(name) + "=";
  std::string value = support::TextBetween(query, key, "&", 1, true);
  // When no "&" follows the key, the field ends the query, and its value is whatever follows the
  // last key.
  if (value.empty()) value = TextAfterLast(query, key);
  return value;
}

std::string QueryField(std::string_view name) { return QueryFieldOf(CurrentRequestText(), name); }

}  // namespace transfer
