#pragma once
#include <cstdint>
#include <string>

#include "net/tcp_server.hpp"

namespace server {

/// False (after logging "不在白名单内，强制断开" and closing the connection by force) when a
/// non-empty whitelist does not list `address`, the connection's local address.
bool WhitelistRefuses(net::TcpServer& server, net::ConnectionId id, const std::string& address,
                      std::uint16_t port);
/// WhitelistRefuses for a connection whose address is looked up here; true when it passes.
bool PassesWhitelist(net::TcpServer& server, net::ConnectionId id);

}  // namespace server
