#pragma once
#include "server/route_table.hpp"

namespace transfer {

// Routes over what already lies in the download folder. Run on worker threads, take no
// lock; a file being uploaded is listed with the bytes written so far.
server::RouteOutcome ListingRoute(const server::Request& request);
server::RouteOutcome DownloadRoute(const server::Request& request);
server::RouteOutcome DeleteOneRoute(const server::Request& request);
server::RouteOutcome DeleteAllRoute(const server::Request& request);
server::RouteOutcome MovePageRoute(const server::Request& request);

/// The decoded name of a download or delete request, "" when it may not name a file of the
/// download folder (empty, a path, "..", a drive, a wildcard, a reserved device name).
std::string RequestedName(std::string_view packet_text, std::string_view route_text);

}  // namespace transfer
