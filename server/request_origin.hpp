#pragma once
#include <string_view>

// Where a request says it comes from, judged from its head alone before its route runs.
// Browsers tell: Host names the address the page was loaded from, and Sec-Fetch-Site,
// Origin or Referer the page that made the request. Clients that send none of these
// (curl, scripts, HTTP/1.0) are judged as before. Pure functions over bytes, cheap enough
// for every request head.

namespace server {

/// Who may ask for a route; each row of the route table says it.
enum class Askers {
  kAnyPage,   // pages and downloads: any web page may link to them
  kOwnPages,  // a change of files or a password try: this server's own pages, a typed or
              // scanned URL, or a plain client; never another web page, even on this PC
};

/// True when `host` (a Host header value, port included) names this machine in a way no
/// outside site can make a browser use for its own pages: an IPv4 literal, a bracketed IPv6
/// literal, "localhost", or the first label of `own_name` alone or followed by a LAN suffix
/// (".local", ".lan", ".home", ".home.arpa", ".localdomain", ".internal") or by
/// `own_domain`, the machine's own DNS domain. Case and one trailing dot do not matter. A
/// name under any other domain could be pointed at us by that domain's DNS (rebinding),
/// whose pages would then read ours as their own.
bool HostNamesThisMachine(std::string_view host, std::string_view own_name, std::string_view own_domain);

/// The one check for requests that change files or try the password: true when the browser
/// says Sec-Fetch-Site "same-origin" or "none" (typed, scanned, bookmarked); without that
/// header, when Origin (else Referer) names the very host and port of Host, or neither is
/// there (curl, scripts). "same-site" is another port of this address, so another web
/// service on this PC: refused like "cross-site". A client whose User-Agent is not a
/// browser's ("Mozilla/...") may name Host's host without a port, as scripts write it.
bool AskedFromThisServer(std::string_view head);

/// Whether the request in `head`, for a route open to `askers`, may be served: a Host (when
/// there is one) that names this machine, and for kOwnPages routes AskedFromThisServer. A
/// refused request is closed unanswered, before its route runs.
bool RequestAdmitted(std::string_view head, Askers askers, std::string_view own_name,
                     std::string_view own_domain);

}  // namespace server
