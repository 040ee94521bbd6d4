#pragma once
#include "net/tcp_server.hpp"

namespace server {

using net::ConnectionId;
using net::TcpServer;

/// Logs the new connection with the open-connection count and closes it by force when a
/// non-empty whitelist does not list its local address.
void OnAccept(TcpServer& server, ConnectionId id);
/// Logs the end of a connection, normal or not, and forgets its request state.
void OnClose(TcpServer& server, ConnectionId id, int operation, int error_code);
/// Accept, receive and close handlers together, as startup and restarts install them.
void InstallHandlers(TcpServer& server);

}  // namespace server
