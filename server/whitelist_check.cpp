/*
 * Decides whether a connection may stay, judged by the whitelist. PassesWhitelist looks up the
 * connection's address and defers to WhitelistRefuses. WhitelistRefuses logs and force-closes any
 * connection whose address a non-empty whitelist does not match.
 */
#include "server/whitelist_check.hpp"

#include "support/log_box.hpp"
#include "support/shared_state.hpp"

namespace server {

bool WhitelistRefuses(net::TcpServer& server, net::ConnectionId id, const std::string& address,
                      std::uint16_t port) {
  auto whitelist = support::CurrentWhitelist();
  // An empty whitelist lets every address through.
  if (whitelist->empty() || support::MatchWhitelist(*whitelist, address)) return false;
  support::AppendLog(address + ":" + std::to_string(port) + "不在白名单内，强制断开\r\n");
  server.Disconnect(id, true);
  return true;
}

bool PassesWhitelist(net::TcpServer& server, net::ConnectionId id) {
  // Every packet of an upload comes here: with no whitelist, skip the address look-up.
  if (support::CurrentWhitelist()->empty()) return true;
  std::string address;
  std::uint16_t port = 0;
  server.GetLocalAddress(id, address, port);
  return !WhitelistRefuses(server, id, address, port);
}

}  // namespace server
