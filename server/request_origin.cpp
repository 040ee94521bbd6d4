#include "server/request_origin.hpp"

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

bool AskedFromThisServer(std::string_view head) {
  std::string_view value;
  if (HeaderValue(head, "Sec-Fetch-Site", value))
    return EqualsIgnoreCase(value, "same-origin") || EqualsIgnoreCase(value, "none");
  std::string_view host;
  if (!HeaderValue(head, "Host", host)) return true;  // nothing to compare with: not a browser
  if (!HeaderValue(head, "Origin", value) && !HeaderValue(head, "Referer", value)) return true;
  return SameAuthority(UrlAuthority(value), SplitAuthority(host));
}

bool RequestAdmitted(std::string_view head, Askers askers, std::string_view own_name,
                     std::string_view own_domain) {
  std::string_view host;
  if (HeaderValue(head, "Host", host) && !HostNamesThisMachine(host, own_name, own_domain)) return false;
  return askers == Askers::kAnyPage || AskedFromThisServer(head);
}

}  // namespace server
