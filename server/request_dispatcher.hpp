#pragma once
#include <cstddef>
#include <string_view>

#include "net/tcp_server.hpp"

namespace server {

using net::ConnectionId;
using net::TcpServer;

/// A head not complete after this many bytes closes its connection.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
/// A connection that has not completed its request head in this time is closed.
constexpr unsigned kHeadDeadlineMs = 30 * 1000;
/// An upload that receives nothing for this long is closed, keeping what arrived.
constexpr unsigned kUploadIdleMs = 5 * 60 * 1000;

/// The receive handler: whitelist check, arrival time, then the request head is gathered
/// across reads and routed once complete; a head whose Host or origin is refused
/// (RequestAdmitted) is closed unanswered. A connection that started an upload sends every
/// later byte to the upload receiver, never to the routes. Runs on worker threads.
void OnReceive(TcpServer& server, ConnectionId id, std::string_view data);

/// Registers the connection with the dispatcher and arms its head deadline.
void BeginConnection(TcpServer& server, ConnectionId id);
/// Forgets the connection and ends an upload it had in progress.
void EndConnection(ConnectionId id);

}  // namespace server
