#include "server/request_origin.hpp"

#include <iterator>
#include <optional>

#include "http/header_fields.hpp"

namespace server {
namespace {

using http::EqualsIgnoreCase;
using http::HeaderValue;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An authority ("host", "host:port", "[v6]:port") in its two parts. A bracketed literal
// keeps its brackets, so it can never pass for a name; a malformed one is not `valid`.
struct Authority {
  std::string_view host;
  std::string_view port;  // "" when none is given
  bool valid = true;
};

Authority SplitAuthority(std::string_view authority) {
  Authority parts;
  std::size_t host_end = authority.find(':');
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}, false};
    host_end = close + 1;
    if (host_end < authority.size() && authority[host_end] != ':') return {authority, {}, false};
  }
  parts.host = authority.substr(0, host_end);
  if (host_end < authority.size()) {
    parts.port = authority.substr(host_end + 1);
    for (char c : parts.port) {
      if (!IsDigit(c)) parts.valid = false;
    }
  }
  return parts;
}

// A host name without its one trailing dot: "pc." and "pc" are one name.
std::string_view WithoutRootDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Whether two authorities name one origin under http: the same host, case and root dot
// aside, and the same port, an absent one being 80.
bool SameAuthority(const Authority& a, const Authority& b) {
  if (!a.valid || !b.valid) return false;
  const std::string_view a_port = a.port.empty() ? "80" : a.port;
  const std::string_view b_port = b.port.empty() ? "80" : b.port;
  return a_port == b_port && EqualsIgnoreCase(WithoutRootDot(a.host), WithoutRootDot(b.host));
}

// The authority of an http URL (an Origin or Referer value); not `valid` for any other
// scheme and for "null": no page of ours has such an origin.
Authority UrlAuthority(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !EqualsIgnoreCase(url.substr(0, kScheme.size()), kScheme))
    return {{}, {}, false};
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return {{}, {}, false};
  return SplitAuthority(authority);
}

bool IsIpv4Literal(std::string_view host) {
  int parts = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < host.size() && IsDigit(host[digits]) && digits < 3) {
      value = value * 10 + (host[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    host.remove_prefix(digits);
    ++parts;
    if (parts < 4) {
      if (host.empty() || host.front() != '.') return false;
      host.remove_prefix(1);
    }
  }
  return host.empty();
}

bool IsBracketedIpv6Literal(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  bool colon = false;
  for (char c : host.substr(1, host.size() - 2)) {
    if (c == ':') {
      colon = true;
    } else if (!IsHex(c) && c != '.') {
      return false;
    }
  }
  return colon;
}

// The suffixes that only a LAN's own resolver (a router, mDNS) answers for: reserved or
// never delegated, so no outside site can own a name under them.
constexpr std::string_view kLanSuffixes[] = {"local", "lan",         "home",
                                             "home.arpa", "localdomain", "internal"};

// The lines a judgement of where a request comes from reads, gathered in one pass.
struct OriginFields {
  std::optional<std::string_view> host, fetch_site, origin, referer, agent;
};

OriginFields ReadOriginFields(std::string_view head) {
  static constexpr std::string_view kNames[] = {"Host", "Sec-Fetch-Site", "Origin", "Referer",
                                                "User-Agent"};
  std::optional<std::string_view> values[std::size(kNames)];
  http::HeaderValues(head, kNames, values, std::size(kNames));
  return {values[0], values[1], values[2], values[3], values[4]};
}

// Every browser's User-Agent begins so; curl, wget and scripts' do not.
bool FromBrowser(const OriginFields& fields) {
  constexpr std::string_view kBrowser = "Mozilla/";
  return fields.agent && fields.agent->substr(0, kBrowser.size()) == kBrowser;
}

bool FromThisServer(const OriginFields& fields) {
  if (fields.fetch_site)
    return EqualsIgnoreCase(*fields.fetch_site, "same-origin") || EqualsIgnoreCase(*fields.fetch_site, "none");
  if (!fields.host) return true;  // nothing to compare with: not a browser
  const std::optional<std::string_view> page = fields.origin ? fields.origin : fields.referer;
  if (!page) return true;
  const Authority from = UrlAuthority(*page);
  const Authority here = SplitAuthority(*fields.host);
  if (SameAuthority(from, here)) return true;
  // Scripts often write a Referer of the bare address ("http://192.168.1.5/") while asking
  // another port. A browser writes exactly that for a page on port 80 of this PC, so only a
  // client that does not call itself a browser gets the benefit: a web page cannot choose
  // the User-Agent of a request to another origin (it is not a header such requests may
  // carry without the server's leave, which this server never gives).
  return from.valid && here.valid && from.port.empty() && !FromBrowser(fields) &&
         EqualsIgnoreCase(WithoutRootDot(from.host), WithoutRootDot(here.host));
}

}  // namespace

bool HostNamesThisMachine(std::string_view host, std::string_view own_name, std::string_view own_domain) {
  const Authority authority = SplitAuthority(host);
  if (!authority.valid) return false;
  const std::string_view name = WithoutRootDot(authority.host);
  if (name.empty()) return false;
  if (IsIpv4Literal(name) || IsBracketedIpv6Literal(name)) return true;
  if (EqualsIgnoreCase(name, "localhost")) return true;
  const std::string_view own = own_name.substr(0, own_name.find('.'));
  if (own.empty() || name.size() < own.size() || !EqualsIgnoreCase(name.substr(0, own.size()), own))
    return false;
  if (name.size() == own.size()) return true;
  if (name[own.size()] != '.') return false;
  const std::string_view suffix = name.substr(own.size() + 1);
  for (std::string_view lan : kLanSuffixes) {
    if (EqualsIgnoreCase(suffix, lan)) return true;
  }
  own_domain = WithoutRootDot(own_domain);
  return !own_domain.empty() && EqualsIgnoreCase(suffix, own_domain);
}

bool AskedFromThisServer(std::string_view head) { return FromThisServer(ReadOriginFields(head)); }

bool RequestAdmitted(std::string_view head, Askers askers, std::string_view own_name,
                     std::string_view own_domain) {
  if (askers == Askers::kAnyPage) {  // the Host line alone, usually the second
    std::string_view host;
    return !HeaderValue(head, "Host", host) || HostNamesThisMachine(host, own_name, own_domain);
  }
  const OriginFields fields = ReadOriginFields(head);
  if (fields.host && !HostNamesThisMachine(*fields.host, own_name, own_domain)) return false;
  return FromThisServer(fields);
}

}  // namespace server
