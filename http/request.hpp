#pragma once
#include <string>
#include <string_view>

#include "net/tcp_server.hpp"

namespace http {

/// One request as the routes see it: a complete head, gathered across reads, and the body
/// bytes that arrived with it. Valid only during the route's call.
struct Request {
  net::TcpServer& server;
  net::ConnectionId id;
  std::string_view text;  // PacketText: the head up to its first NUL byte
  std::string_view head;  // the head's bytes through the blank line
  std::string_view body;  // bytes after the head that came in the same reads
};

/// What a route did with its request.
enum class RouteOutcome {
  kAnswered,   // a response was sent (or the connection closed); later bytes are ignored
  kUploading,  // the connection now streams an upload body to the receiver
  kMeasuring,  // the connection now streams a speed test body, counted and dropped
};

/// The request's first line, without its CR LF.
std::string_view RequestLine(const Request& request);
/// The refusal: the connection is closed unanswered and nothing changes.
RouteOutcome Refuse(const Request& request);

/// The connection's local (server-side) address, "" when it is gone.
std::string LocalAddressOf(net::TcpServer& server, net::ConnectionId id);
/// The client's address, "" when the connection is gone.
std::string RemoteAddressOf(net::TcpServer& server, net::ConnectionId id);

}  // namespace http
