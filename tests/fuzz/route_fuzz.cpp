// Checks the route test and the extractions the routes make, on arbitrary request heads.
//   The whole input is the packet. MatchRoute must pick the first table row whose text a
//   naive case-blind character walk finds; TextBetween must return a piece of the packet
//   that lies between its markers; a requested name is either refused ("") or safe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/thumbnail_route.hpp"
#include "server/route_table.hpp"
#include "support/safe_name.hpp"
#include "support/text_search.hpp"
#include "transfer/download_routes.hpp"

namespace {

const char* const kRouteTexts[] = {
    "GET / HTTP/1.1",          "GET /favicon.ico HTTP/1.1", "&file_size=",
    "GET /success HTTP/1.1",   "GET /download HTTP/1.1",    "GET /download/",
    "GET /yinchang/success HTTP/1.1", "GET /shanchu/",      "GET /shanchusuoyou",
    "GET /banyunwenjian",      "GET /jiaoben/",             "GET /suolvetu/",
    "GET /?password=",
};

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool Lead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Route texts are ASCII, so a match may only start on a character and never covers a
// GBK pair: every byte of the text compares without case against an ASCII byte.
bool NaiveContains(std::string_view text, std::string_view needle) {
  for (std::size_t at = 0; at + needle.size() <= text.size(); at += Lead(text[at]) ? 2 : 1) {
    std::size_t k = 0;
    while (k < needle.size() && !Lead(text[at + k]) && Fold(text[at + k]) == Fold(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

void CheckBetween(const std::string& text, std::string_view start, std::string_view end) {
  std::string piece = support::TextBetween(text, start, end);
  if (piece.empty()) return;
  // Where FindText puts the marker (text_search_fuzz checks FindText against a naive walk).
  long long found = support::FindText(text, start);
  if (found < 1) std::abort();
  std::size_t begin = static_cast<std::size_t>(found - 1) + start.size();
  if (text.compare(begin, piece.size(), piece) != 0) std::abort();
  if (text.compare(begin + piece.size(), end.size(), end) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string packet(reinterpret_cast<const char*>(data), size);
  const std::string_view text = support::TextOf(packet);

  const server::Route* route = server::MatchRoute(text);
  const server::Route* expected = nullptr;
  for (const char* candidate : kRouteTexts) {
    if (NaiveContains(text, candidate)) {
      expected = server::MatchRoute(candidate);  // the row of that text
      break;
    }
  }
  if (route != expected) std::abort();
  if (route != nullptr && !NaiveContains(text, route->text)) std::abort();

  const std::string own_text(text);  // own copy, so ASan sees reads past its end
  CheckBetween(own_text, "auth_token=", "\r\n");
  CheckBetween(own_text, "password=", " HTTP/1.1");
  for (std::string_view route_text : {"GET /download/", "GET /shanchu/"}) {
    CheckBetween(own_text, route_text, " HTTP/1.1");
    std::string name = transfer::RequestedName(own_text, route_text);
    if (!name.empty() && !support::IsSafeFileName(name)) std::abort();
  }
  // A thumbnail's name is a piece of the request line, and decodes to a safe name or none.
  const media::ThumbnailTarget target = media::ParseThumbnailTarget(own_text);
  if (!target.encoded_name.empty() &&
      (target.encoded_name.data() < own_text.data() ||
       target.encoded_name.data() + target.encoded_name.size() > own_text.data() + own_text.size()))
    std::abort();
  const std::string thumbnail_name = transfer::DecodedFileName(target.encoded_name);
  if (!thumbnail_name.empty() && !support::IsSafeFileName(thumbnail_name)) std::abort();
  return 0;
}
