#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace http {

/// Closing piece of every row on the listing route.
inline constexpr std::string_view kListingRowEnd = "'class='button'  >删除此文件</a></p>\r\n";
/// Closing piece of every row on the page sent after deleting one file.
inline constexpr std::string_view kDeleteRowEnd = "' class='button'  >删除此文件</a></p>\r\n";

/// Listing head + one row per name (in the given order) + listing foot. Each row links the
/// name to /download/ and "删除此文件" to /shanchu/, then `closing_piece`. In the links the
/// name is percent-encoded UTF-8; as link text it is HTML-escaped GBK, so no name can put
/// markup into the page.
std::string BuildListingPage(const std::vector<std::string>& gbk_names, std::string_view closing_piece);

}  // namespace http
