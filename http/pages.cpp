/*
 * Serves the stored pages as views of embedded bytes, builds the two status versions of the upload
 * page with a GBK-aware replace, and checks the auth_token cookie against the access password.
 * NeedsPassword finds the cookie with CookieValue and compares it with PasswordMatches; an empty
 * password turns the check off. The emptied listing and both upload pages live in function
 * statics, so the views and references handed out stay valid after the call.
 */
#include "http/pages.hpp"

#include "http/embedded_pages.hpp"
#include "support/gbk_chars.hpp"

namespace http {
namespace {

// Literals are compiled to GBK, the pages' encoding.
constexpr std::string_view kUploadMarker = "文件上传";
constexpr std::string_view kIdleWording = "没有用户在上传可以上传文件";
constexpr std::string_view kBusyWording = "现在有其他用户上传请耐心等待";
constexpr std::string_view kCookieName = "auth_token=";

// A cookie name starts the header value or follows a separator; "xauth_token=" is another cookie.
bool StartsCookieName(std::string_view text, std::size_t at) {
  // Position 0 means the name opens the text; ':' covers "Cookie:auth_token=" written without a
  // space.
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ' ' || before == '\t' || before == ';' || before == ':';
}

}  // namespace

std::string_view CookieValue(std::string_view packet_text) {
  std::size_t at = packet_text.find(kCookieName);
  // In "xauth_token=1; auth_token=2" the match at 1 follows 'x' and is skipped; the next, at 15,
  // follows a space, giving "2".
  while (at != std::string_view::npos && !StartsCookieName(packet_text, at))
    at = packet_text.find(kCookieName, at + 1);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = packet_text.substr(at + kCookieName.size());
  // With no ';' or line end, find_first_of gives npos and the value runs to the end of the text.
  return rest.substr(0, rest.find_first_of(";\r\n"));
}

std::string_view UploadPageTemplate() { return EmbeddedPage("upload.html"); }
std::string_view PasswordPage() { return EmbeddedPage("password.html"); }
std::string_view SuccessPage() { return EmbeddedPage("success.html"); }
std::string_view ListingHead() { return EmbeddedPage("listing_head.html"); }
std::string_view ListingFoot() { return EmbeddedPage("listing_foot.html"); }
std::string_view EmptiedListingPage() {
  // A static string, so the returned view outlives the call.
  static const std::string page = std::string(ListingHead()) + std::string(ListingFoot());
  return page;
}
std::string_view WaitingPage() { return EmbeddedPage("waiting.html"); }
std::string_view NotFoundText() { return EmbeddedPage("not_found.txt"); }

std::string ReplaceGbkText(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // compare clamps its count at the end, so a partial match in the last bytes fails.
    if (text.compare(i, from.size(), from) == 0) {
      result += to;
      i += from.size();
      continue;
    }
    // Stepping a two-byte character whole keeps a match from starting on its trail byte.
    const std::size_t step = support::GbkCharLength(text, i);
    result.append(text.data() + i, step);
    i += step;
  }
  return result;
}

const std::string& BuildUploadPage(std::int32_t upload_packet_count) {
  // The stored page never changes, so each wording's page is built once (thread-safe statics).
  static const std::string idle = ReplaceGbkText(UploadPageTemplate(), kUploadMarker, kIdleWording);
  static const std::string busy = ReplaceGbkText(UploadPageTemplate(), kUploadMarker, kBusyWording);
  // Any count but 0, negatives included, gives the busy wording.
  return upload_packet_count == 0 ? idle : busy;
}

bool PasswordMatches(std::string_view offered, std::string_view access_password) {
  // Only the length leaks through timing; equal lengths always run the full loop.
  if (offered.size() != access_password.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < offered.size(); ++i)
    difference |= static_cast<unsigned char>(offered[i] ^ access_password[i]);
  return difference == 0;
}

bool NeedsPassword(std::string_view packet_text, std::string_view access_password) {
  // An empty password means no gate at all.
  if (access_password.empty()) return false;
  return !PasswordMatches(CookieValue(packet_text), access_password);
}

}  // namespace http

