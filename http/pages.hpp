#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// The stored pages, GBK bytes exactly as embedded from http/pages.
std::string_view UploadPageTemplate();   ///< Before the wording substitution; never sent as is.
std::string_view PasswordPage();
std::string_view SuccessPage();
std::string_view ListingHead();
std::string_view ListingFoot();
std::string_view EmptiedListingPage();  ///< ListingHead + ListingFoot, sent after a delete-all.
std::string_view WaitingPage();
std::string_view NotFoundText();        ///< "来到了宇宙边缘", plain text.

/// The upload page with every "文件上传" replaced by the upload status wording:
/// "没有用户在上传可以上传文件" when `upload_packet_count` is 0, otherwise
/// "现在有其他用户上传请耐心等待". Both results are built once. Thread safe.
const std::string& BuildUploadPage(std::int32_t upload_packet_count);

/// `text` with every occurrence of `from` replaced by `to`, searching GBK-aware: a two-byte
/// character is stepped over whole, so a match never starts on a trail byte; inserted text
/// is not searched again. An empty `from` leaves the text unchanged.
std::string ReplaceGbkText(std::string_view text, std::string_view from, std::string_view to);

/// True when the request in `packet_text` must get the password page: a password is set and
/// the cookie auth_token does not carry it. The value runs from "auth_token=" to the next ";"
/// or the end of its line, taken as it arrives (no decoding, no trimming).
bool NeedsPassword(std::string_view packet_text, std::string_view access_password);

/// The value of the cookie auth_token in `packet_text` (up to ";" or the end of its line),
/// or "" when there is none.
std::string_view CookieValue(std::string_view packet_text);

/// Byte-exact compare whose time depends only on the lengths, not on where a guess goes wrong.
bool PasswordMatches(std::string_view offered, std::string_view access_password);

}  // namespace http
