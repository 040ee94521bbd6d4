#pragma once
#include <string>
#include <string_view>

// Byte markers and query fields of an upload request. Everything here is pure except
// SetRequestText/RequestQuery/QueryField, which share one RequestText behind its own mutex;
// the per-connection receiver uses the *Of variants and passes its own request text.

namespace transfer {

/// 1-based position of `needle` in `haystack` from `start` (0 and 1 both mean the first
/// byte), or -1; -1 also for an empty haystack or needle. Exact bytes, NUL included.
long long FindBytes(std::string_view haystack, std::string_view needle, long long start = 0);

/// The first `count` bytes of `bytes` (all of them when fewer); empty when `count` < 1.
std::string BytesLeft(std::string_view bytes, long long count);

/// The last `count` bytes of `bytes` (all of them when fewer); empty when `count` < 1.
std::string BytesRight(std::string_view bytes, long long count);

/// Replaces the shared RequestText with a copy of `text`. Thread safe.
void SetRequestText(std::string_view text);

/// The query of the request line of `request_text`: between its first "?" and the first
/// space after it; "" when either is missing.
std::string RequestQueryOf(std::string_view request_text);

/// RequestQueryOf(RequestText). Thread safe.
std::string RequestQuery();

/// Everything after the last occurrence of `marker` in `text` (exact bytes, GBK stepping);
/// "" when there is none.
std::string TextAfterLast(std::string_view text, std::string_view marker);

/// Raw (still percent-encoded) value of the query field `name` of `request_text`'s request
/// line: up to the next "&", else (case-sensitively) everything after the last "name=".
std::string QueryFieldOf(std::string_view request_text, std::string_view name);

/// QueryFieldOf(RequestText, name). Thread safe.
std::string QueryField(std::string_view name);

}  // namespace transfer
