/*
 * Serves two routes: a POST that stores its body as a phone's text and answers with one status
 * word, and a GET that returns the newest stored texts as JSON. Both answers carry Cache-Control:
 * no-store, so they are not cached.
 */
#include "texts/text_routes.hpp"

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

}  // namespace

http::RouteOutcome SendTextRoute(const http::Request& request) {
  // The dispatcher gathered the body whole; one over kMaxTextBytes never got here.
  if (http::GateRefuses(request)) return http::Refuse(request);
  // The checks run in order: gate, empty, size and UTF-8, then store. Each branch sends exactly
  // one answer, which is why the route always reports kAnswered.
  if (request.body.empty()) {
    Answer(request, "empty");
  } else if (request.body.size() > kMaxTextBytes || !IsUtf8Text(request.body)) {
    Answer(request, "not-utf8");
  } else {
    const bool stored = !TakePhoneText(request.body).empty();
    Answer(request, stored ? "ok" : "failed");
  }
  return http::RouteOutcome::kAnswered;
}

http::RouteOutcome NewestTextsRoute(const http::Request& request) {
  // A refused list request gets the password page instead of the refusal the POST uses.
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
