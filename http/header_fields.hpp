#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reading MIME header lines (a request head or a multipart part's headers). Pure functions
// over bytes; names compare without regard to ASCII case.

namespace http {

/// Value of the first header line named `name` in `head`, with surrounding blanks removed.
/// Lines end in CR LF or LF; the search stops at the first empty line. False when absent.
bool HeaderValue(std::string_view head, std::string_view name, std::string_view& value);

/// HeaderValue for `count` names in one pass over `head`: values[i] becomes the value of the
/// first line named names[i], or stays empty (std::nullopt) when there is none.
void HeaderValues(std::string_view head, const std::string_view* names,
                  std::optional<std::string_view>* values, std::size_t count);

/// The media type of a header value: the part before the first ";", without blanks.
std::string_view MediaType(std::string_view value);

/// Parameter `name` of a header value such as `form-data; name="file"; filename="a b.txt"`:
/// a quoted value loses its quotes and backslash escapes, a bare one ends at ";" or a blank.
/// False when absent, or when a quoted value is not closed.
bool HeaderParameter(std::string_view value, std::string_view name, std::string& parameter);

/// ASCII-only case-insensitive equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace http
