#pragma once
#include <string_view>

// Where a request says it comes from, judged from its head alone before its route runs.
// Browsers tell: Host names the address the page was loaded from, and Sec-Fetch-Site,
// Origin or Referer the page that made the request. Clients that send none of these
// (curl, scripts, HTTP/1.0) are judged as before. Pure functions over bytes.

namespace server {

/// True when `host` (a Host header value, port included) names this machine in a way no
/// outside site can make a browser use for its own pages: an IPv4 literal, a bracketed IPv6
/// literal, "localhost", or `own_name` alone or followed by a domain ("pc", "pc.lan"). A
/// name an outside site controls could be pointed at us by its DNS (rebinding) and read
/// our pages as its own.
bool HostNamesThisMachine(std::string_view host, std::string_view own_name);

/// True when the browser says another site made the request: Sec-Fetch-Site is
/// "cross-site", or, without that header, Origin or Referer names a host other than Host's.
bool FromAnotherSite(std::string_view head);

/// True for the routes that change the files in download/: uploads (and their resumption),
/// delete one and delete all, a text sent, and paths handed over.
bool ChangesFiles(std::string_view route_text);

/// Whether the request in `head`, selected for the route `route_text`, may be served: a
/// Host (when there is one) that names this machine, and no change of files asked for by
/// another site. A refused request is closed unanswered.
bool RequestAdmitted(std::string_view head, std::string_view route_text, std::string_view own_name);

}  // namespace server
