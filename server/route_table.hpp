#pragma once
#include <cstddef>
#include <string_view>

#include "http/request.hpp"

namespace server {

using http::Request;
using http::RouteOutcome;

using RouteHandler = RouteOutcome (*)(const Request&);

struct Route {
  std::string_view text;  // searched in the request text, ASCII letters without case
  RouteHandler handler;
  /// Non-zero: a body whose Content-Length is at most this is gathered whole before the
  /// handler runs, which then finds it all in Request::body (a larger or unannounced one
  /// is the handler's to refuse).
  std::size_t whole_body_limit = 0;
};

/// The first route whose text occurs in `packet_text`, in the table's order, or nullptr.
const Route* MatchRoute(std::string_view packet_text);

}  // namespace server
