#include "server/request_origin.hpp"

#include "http/header_fields.hpp"
#include "speedtest/speed_routes.hpp"
#include "transfer/download_routes.hpp"
#include "transfer/resume_routes.hpp"
#include "transfer/upload_receiver.hpp"

namespace server {
namespace {

using http::EqualsIgnoreCase;
using http::HeaderValue;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The host of an authority ("host", "host:port", "[v6]:port"), port and brackets kept
// apart: a bracketed literal keeps its brackets, so it can never pass for a name.
std::string_view HostOf(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// The host of an absolute URL (an Origin or Referer value), "" when it has none ("null").
std::string_view UrlHost(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return HostOf(authority);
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

// A host name's first label: "pc" of "pc.example.org".
std::string_view FirstLabel(std::string_view name) { return name.substr(0, name.find('.')); }

// The routes that change files, resumption included (its query only starts one), and the
// speed test's upload: it changes nothing, but no other site may make a browser send it
// hundreds of megabytes.
constexpr std::string_view kFileChangingRoutes[] = {
    transfer::kUploadRouteText,      transfer::kResumeQueryRouteText,
    transfer::kResumeAppendRouteText, transfer::kDeleteOneRouteText,
    transfer::kDeleteAllRouteText,   speedtest::kSpeedUploadRouteText};

}  // namespace

bool HostNamesThisMachine(std::string_view host, std::string_view own_name) {
  const std::string_view name = HostOf(host);
  if (name.empty()) return false;
  if (IsIpv4Literal(name) || IsBracketedIpv6Literal(name)) return true;
  if (http::EqualsIgnoreCase(name, "localhost")) return true;
  const std::string_view own = FirstLabel(own_name);
  if (own.empty() || name.size() < own.size()) return false;
  if (!http::EqualsIgnoreCase(name.substr(0, own.size()), own)) return false;
  return name.size() == own.size() || (name[own.size()] == '.' && name.size() > own.size() + 1);
}

bool FromAnotherSite(std::string_view head) {
  std::string_view value;
  if (http::HeaderValue(head, "Sec-Fetch-Site", value)) return http::EqualsIgnoreCase(value, "cross-site");
  std::string_view host;
  if (!http::HeaderValue(head, "Host", host)) return false;  // nothing to compare with
  const std::string_view own = HostOf(host);
  if (http::HeaderValue(head, "Origin", value)) return !http::EqualsIgnoreCase(UrlHost(value), own);
  if (http::HeaderValue(head, "Referer", value)) return !http::EqualsIgnoreCase(UrlHost(value), own);
  return false;
}

bool ChangesFiles(std::string_view route_text) {
  for (std::string_view text : kFileChangingRoutes) {
    if (route_text == text) return true;
  }
  return false;
}

bool RequestAdmitted(std::string_view head, std::string_view route_text, std::string_view own_name) {
  std::string_view host;
  if (http::HeaderValue(head, "Host", host) && !HostNamesThisMachine(host, own_name)) return false;
  return !(ChangesFiles(route_text) && FromAnotherSite(head));
}

}  // namespace server
