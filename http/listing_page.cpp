#include "http/listing_page.hpp"

#include "http/pages.hpp"
#include "support/encoding.hpp"

namespace http {
namespace {

// GBK trail bytes are 0x40 and above, so none of these can be half of a character.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The download and delete routes decode the path as UTF-8, with "+" read as a space: every
// byte but the unreserved ones travels escaped so the name comes back exactly.
void AppendPercentEncodedUtf8(std::string& out, std::string_view gbk_name) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : support::GbkToUtf8(gbk_name)) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

void AppendRow(std::string& out, std::string_view name, std::string_view closing_piece) {
  out += "<p><a href='/download/";
  AppendPercentEncodedUtf8(out, name);
  out += " 'class='button' >";
  AppendHtmlEscaped(out, name);
  out += "</a><a href='/shanchu/";
  AppendPercentEncodedUtf8(out, name);
  out += closing_piece;
}

}  // namespace

std::string BuildListingPage(const std::vector<std::string>& gbk_names, std::string_view closing_piece) {
  std::string page(ListingHead());
  for (const std::string& name : gbk_names) AppendRow(page, name, closing_piece);
  page += ListingFoot();
  return page;
}

}  // namespace http
