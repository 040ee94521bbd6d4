#pragma once
#include <string_view>

#include "server/request.hpp"

namespace server {

/// What a route did with its request.
enum class RouteOutcome {
  kAnswered,   // a response was sent (or the connection closed); later bytes are ignored
  kUploading,  // the connection now streams an upload body to the receiver
};

using RouteHandler = RouteOutcome (*)(const Request&);

struct Route {
  std::string_view text;  // searched in the request text, ASCII letters without case
  RouteHandler handler;
};

/// The first route whose text occurs in `packet_text`, in the table's order, or nullptr.
const Route* MatchRoute(std::string_view packet_text);

}  // namespace server
