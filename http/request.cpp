/*
 * Small helpers the routes share: the request line, the refusal that closes a connection
 * unanswered, and either end's address.
 */
#include "http/request.hpp"

#include <cstdint>

namespace http {

std::string_view RequestLine(const Request& request) {
  // Without a CR LF, find gives npos and the whole text is the line.
  return request.text.substr(0, request.text.find("\r\n"));
}

RouteOutcome Refuse(const Request& request) {
  request.server.Disconnect(request.id, true);
  return RouteOutcome::kAnswered;
}

std::string LocalAddressOf(net::TcpServer& server, net::ConnectionId id) {
  std::string address;
  std::uint16_t port = 0;
  // The port is read and dropped.
  server.GetLocalAddress(id, address, port);
  return address;
}

std::string RemoteAddressOf(net::TcpServer& server, net::ConnectionId id) {
  std::string address;
  std::uint16_t port = 0;
  server.GetRemoteAddress(id, address, port);
  return address;
}

}  // namespace http
