#pragma once
#include <string_view>

#include "net/tcp_server.hpp"

namespace server {

using net::ConnectionId;
using net::TcpServer;

/// One request as the routes see it: a complete head, gathered across reads, and the body
/// bytes that arrived with it. Valid only during the route's call.
struct Request {
  TcpServer& server;
  ConnectionId id;
  std::string_view text;  // PacketText: the head up to its first NUL byte
  std::string_view head;  // the head's bytes through the blank line
  std::string_view body;  // bytes after the head that came in the same reads
};

/// The connection's local (server-side) address, "" when it is gone.
std::string LocalAddressOf(TcpServer& server, ConnectionId id);
/// The client's address, "" when the connection is gone.
std::string RemoteAddressOf(TcpServer& server, ConnectionId id);

}  // namespace server
