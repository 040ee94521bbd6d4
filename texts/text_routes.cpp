#include "texts/text_routes.hpp"

#include "http/header_fields.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/file_system.hpp"
#include "texts/text_content.hpp"
#include "texts/text_notes.hpp"
#include "texts/text_store.hpp"
#include "texts/texts_json.hpp"

namespace texts {
namespace {

// The answers the page turns into its own words.
void Answer(const http::Request& request, std::string_view code) {
  http::SendToConnection(request.server, request.id,
                         http::BuildResponse(code, "", "Cache-Control: no-store\r\n"));
}

bool AnnouncedLength(std::string_view head, std::size_t& length) {
  std::string_view value;
  if (!http::HeaderValue(head, "Content-Length", value) || value.empty() || value.size() > 18)
    return false;
  length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

}  // namespace

http::RouteOutcome SendTextRoute(const http::Request& request) {
  std::size_t length = 0;
  if (http::GateRefuses(request) || !AnnouncedLength(request.head, length))
    return http::Refuse(request);
  // Too long: answered at once; the connection reads and drops the rest until the sender
  // ends, so the page gets the answer rather than a reset.
  if (length > kMaxTextBytes) {
    Answer(request, "too-long");
  } else if (length == 0 || request.body.size() < length) {
    Answer(request, "empty");
  } else if (!IsUtf8Text(request.body.substr(0, length))) {
    Answer(request, "not-utf8");
  } else {
    const bool stored = !TakePhoneText(request.body.substr(0, length)).empty();
    Answer(request, stored ? "ok" : "failed");
  }
  return http::RouteOutcome::kAnswered;
}

http::RouteOutcome NewestTextsRoute(const http::Request& request) {
  if (http::GateRefuses(request)) {
    http::SendPasswordPage(request);
    return http::RouteOutcome::kAnswered;
  }
  const std::string json = TextsJson(NewestTexts(support::DownloadDirectory(), kNewestCount));
  http::SendToConnection(
      request.server, request.id,
      http::BuildResponse(json, "",
                          "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"));
  return http::RouteOutcome::kAnswered;
}

}  // namespace texts
