#pragma once
#include <string_view>

#include "http/request.hpp"

// The texts' routes:
//   POST /wenzi          body: the text as UTF-8, Content-Length at most kMaxTextBytes (a
//                        longer one is closed unanswered) -> "ok", "empty" or "not-utf8"
//   GET  /wenzi/zuixin   -> the newest texts as UTF-8 JSON, with the limit the page checks:
//        {"max_bytes":1048576,"texts":[{"name":..,"time":"2026-12-13 16:12:00","text":..,
//        "cut":false},..]}
// Both behind the password gate; the post only from this server's own pages or plain clients.

namespace texts {

constexpr std::string_view kSendTextRouteText = "POST /wenzi HTTP/1.1";
constexpr std::string_view kNewestTextsRouteText = "GET /wenzi/zuixin HTTP/1.1";
/// How many texts the newest-texts list holds.
constexpr std::size_t kNewestCount = 5;

/// POST /wenzi: stores the body as a phone's text. Runs with the body gathered whole.
http::RouteOutcome SendTextRoute(const http::Request& request);
/// GET /wenzi/zuixin: the newest texts.
http::RouteOutcome NewestTextsRoute(const http::Request& request);

}  // namespace texts
