#pragma once
#include <cstddef>
#include <string_view>

#include "http/request.hpp"
#include "server/request_origin.hpp"

namespace server {

using http::Request;
using http::RouteOutcome;

using RouteHandler = RouteOutcome (*)(const Request&);

struct Route {
  std::string_view text;  // searched in the request text, ASCII letters without case
  RouteHandler handler;
  // Every route that changes files or tries the password says kOwnPages, so that no other
  // web page can make a visitor's browser do it.
  Askers askers = Askers::kAnyPage;
  // More than 0: the route takes its whole body, of at most this many bytes, announced by
  // Content-Length; the dispatcher gathers it before the route runs.
  std::size_t whole_body_limit = 0;
};

/// The first route whose text occurs in `packet_text`, in the table's order, or nullptr.
const Route* MatchRoute(std::string_view packet_text);

}  // namespace server
