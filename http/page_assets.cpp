/*
 * Serves the pages' embedded scripts and style sheets. The name after the route text must pass a
 * character check and end in .js or .css before the embedded table is consulted, and the answer is
 * sent as no-cache.
 */
#include "http/page_assets.hpp"

#include "http/embedded_pages.hpp"
#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/text_search.hpp"

namespace http {
namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  // Requires the text to be strictly longer than the tail, so a bare ".js" is not a script name.
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Asset names are plain lower-case words: nothing to decode, nothing that could leave the
// embedded table.
bool PlainAssetName(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                    c == '.';
    if (!ok) return false;
  }
  // Only lower-case letters, digits, '_', '-' and '.' pass, so names with '/', '%', '?' or upper
  // case are refused, and so is the empty name.
  return !name.empty();
}

}  // namespace

std::string_view AssetContentType(std::string_view name) {
  if (!PlainAssetName(name)) return {};
  if (EndsWith(name, ".js")) return "Content-Type: text/javascript; charset=GBK\r\n";
  if (EndsWith(name, ".css")) return "Content-Type: text/css; charset=GBK\r\n";
  return {};
}

http::RouteOutcome PageAssetRoute(const http::Request& request) {
  if (GateRefuses(request)) {
    SendPasswordPage(request);
    return RouteOutcome::kAnswered;
  }
  const std::string name = support::TextBetween(request.text, kPageAssetRouteText, " HTTP/1.1");
  const std::string_view type = AssetContentType(name);
  const std::string_view body = type.empty() ? std::string_view() : EmbeddedPage(name);
  // Reached both for a refused name and for a name the embedded table lacks or holds empty.
  if (body.empty()) {
    SendPage(request, NotFoundText());
    return RouteOutcome::kAnswered;
  }
  // Pages and their scripts change together with the program: always ask again.
  std::string extra(type);
  extra += "Cache-Control: no-cache\r\n";
  SendToConnection(request.server, request.id, BuildResponse(body, "", extra));
  return RouteOutcome::kAnswered;
}

}  // namespace http
