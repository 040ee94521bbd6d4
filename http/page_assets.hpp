#pragma once
#include <string_view>

#include "http/request.hpp"

namespace http {

/// Request-line text of the pages' own scripts and style sheets: "GET /jiaoben/NAME".
inline constexpr std::string_view kPageAssetRouteText = "GET /jiaoben/";

/// The Content-Type line for an asset name ending in ".js" or ".css"; empty for any other
/// name, so a page's HTML or the plain-text answers can never be fetched through this route.
std::string_view AssetContentType(std::string_view name);

/// Serves a script or style sheet of http/pages (GBK, as stored) behind the password gate.
/// An unknown or malformed name gets the not-found text. Runs on worker threads.
http::RouteOutcome PageAssetRoute(const http::Request& request);

}  // namespace http
