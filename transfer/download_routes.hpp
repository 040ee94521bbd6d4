#pragma once
#include <string>
#include <vector>

#include "http/request.hpp"

namespace transfer {

// The route texts of the file routes, as the route table matches them.
constexpr std::string_view kDownloadRouteText = "GET /download/";
constexpr std::string_view kDeleteOneRouteText = "GET /shanchu/";
constexpr std::string_view kDeleteAllRouteText = "GET /shanchusuoyou";

// Routes over what already lies in the download folder. Run on worker threads, take no
// lock; a file being uploaded is listed with the bytes written so far.
http::RouteOutcome ListingRoute(const http::Request& request);
http::RouteOutcome DownloadRoute(const http::Request& request);
http::RouteOutcome DeleteOneRoute(const http::Request& request);
http::RouteOutcome DeleteAllRoute(const http::Request& request);
http::RouteOutcome MovePageRoute(const http::Request& request);

/// The names the listing shows, sorted: plain files of the download folder (and links to
/// them) whose names a download request can name. Hidden folders never appear.
std::vector<std::string> ListDownloadFolder();

/// The decoded name of a download or delete request, "" when it may not name a file of the
/// download folder (empty, a path, "..", a drive, a wildcard, a reserved device name).
std::string RequestedName(std::string_view packet_text, std::string_view route_text);
/// RequestedName of a name as it stands in a link, still percent-encoded.
std::string DecodedFileName(std::string_view encoded);

}  // namespace transfer
