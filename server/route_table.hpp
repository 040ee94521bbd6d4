#pragma once
#include <string_view>

#include "http/request.hpp"

namespace server {

using http::Request;
using http::RouteOutcome;

using RouteHandler = RouteOutcome (*)(const Request&);

struct Route {
  std::string_view text;  // searched in the request text, ASCII letters without case
  RouteHandler handler;
};

/// The first route whose text occurs in `packet_text`, in the table's order, or nullptr.
const Route* MatchRoute(std::string_view packet_text);

}  // namespace server
