#include "http/request.hpp"

#include <cstdint>

namespace http {

std::string LocalAddressOf(net::TcpServer& server, net::ConnectionId id) {
  std::string address;
  std::uint16_t port = 0;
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
