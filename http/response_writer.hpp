#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace http {

/// The header block followed by `body`. An empty `status` means "200"; the reason phrase is
/// always " OK". `extra` goes in unchanged just before the blank line (each of its lines
/// must end in CR LF). There is no Content-Type: the browser judges the body itself.
std::string BuildResponse(std::string_view body, std::string_view status = "",
                          std::string_view extra = "");

/// The header block alone, for a body of `body_length` bytes sent after it (a streamed
/// download; 64-bit so files over 4 GiB get the right length). `status` and `extra` as for
/// BuildResponse.
std::string BuildResponseHead(std::int64_t body_length, std::string_view status = "",
                              std::string_view extra = "");

/// The extra header of every file answer: a page a visitor uploaded is shown in an origin
/// of its own, so its script cannot read the server's cookie or act on its pages.
inline constexpr std::string_view kFileAnswerHeaders = "Content-Security-Policy: sandbox\r\n";

/// The date text of the Time: header, e.g. "Mon, 1-Jan-2024 10:07:34 GMT". The clock is
/// local; the " GMT" is only a label.
std::string HttpDate(const std::tm& local);

/// HttpDate of the current local time.
std::string HttpDate();

/// The decimal text of `n`, with a leading "0" when n is below 10.
std::string TwoDigits(int n);

}  // namespace http
