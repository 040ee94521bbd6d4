#include "server/request_dispatcher.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/connection_admission.hpp"
#include "server/request_origin.hpp"
#include "server/route_table.hpp"
#include "platform/clock.hpp"
#include "platform/net.hpp"
#include "support/shared_state.hpp"
#include "support/text_search.hpp"
#include "transfer/header_fields.hpp"
#include "transfer/upload_receiver.hpp"

// Lock order: connections_mutex is a leaf; it is never held while a route or the upload
// receiver runs. One connection's reads never run at once, so its Connection needs no lock.

namespace server {
namespace {

struct Connection {
  std::string head;        // request bytes gathered until the blank line
  bool uploading = false;  // every later byte belongs to the upload receiver
  bool answered = false;   // a route answered; later bytes are ignored
  std::chrono::steady_clock::time_point idle_armed;  // when the upload's deadline was last moved
};

// A client that vanishes mid-upload (a phone leaving the network sends no FIN) would hold
// its connection and record for ever. Moved at most once a second: one post per packet
// would cost more than the packet.
void ArmUploadIdle(TcpServer& server, ConnectionId id, Connection& conn) {
  auto now = std::chrono::steady_clock::now();
  if (now - conn.idle_armed < std::chrono::seconds(1)) return;
  conn.idle_armed = now;
  server.SetDeadline(id, kUploadIdleMs);
}

std::mutex connections_mutex;
std::unordered_map<ConnectionId, std::shared_ptr<Connection>> connections;  // guarded

std::shared_ptr<Connection> Find(ConnectionId id) {
  std::lock_guard<std::mutex> guard(connections_mutex);
  auto it = connections.find(id);
  return it == connections.end() ? nullptr : it->second;
}

// The machine's name as Host headers may carry it; asked once, as it hardly ever changes.
const std::string& OwnHostName() {
  static const std::string name = platform::HostName();
  return name;
}

// Whether the head says a body follows it; one that does may still be arriving when the
// answer is out, so its connection must not close before the client ends it.
bool AnnouncesBody(std::string_view head) {
  std::string_view value;
  return transfer::HeaderValue(head, "Content-Length", value) ||
         transfer::HeaderValue(head, "Transfer-Encoding", value);
}

void RouteHead(TcpServer& server, ConnectionId id, Connection& conn, std::size_t head_end) {
  std::string_view all(conn.head);
  std::string_view head = all.substr(0, head_end);
  Request request{server, id, support::TextOf(head), head, all.substr(head_end)};
  // Routes look at the head alone: file data that happens to hold a route text must
  // never be taken for a request.
  const server::Route* route = MatchRoute(request.text);
  if (route && request.body.empty() && !AnnouncesBody(head)) server.SetInputComplete(id);
  // No route: nothing would ever answer it. A foreign Host or another site's change of
  // files: refused before the route runs, with nothing changed.
  if (!route || !RequestAdmitted(head, route->text, OwnHostName())) {
    server.Disconnect(id, true);
    conn.answered = true;
    return;
  }
  RouteOutcome outcome = route->handler(request);
  conn.uploading = outcome == RouteOutcome::kUploading;
  conn.answered = !conn.uploading;
  if (conn.uploading) ArmUploadIdle(server, id, conn);
  conn.head.clear();
  conn.head.shrink_to_fit();
}

}  // namespace

void BeginConnection(TcpServer& server, ConnectionId id) {
  {
    std::lock_guard<std::mutex> guard(connections_mutex);
    connections[id] = std::make_shared<Connection>();
  }
  server.SetDeadline(id, kHeadDeadlineMs);
}

void EndConnection(ConnectionId id) {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard<std::mutex> guard(connections_mutex);
    auto it = connections.find(id);
    if (it == connections.end()) return;
    conn = it->second;
    connections.erase(it);
  }
  if (conn->uploading) transfer::EndUploadOfConnection(id);
}

void OnReceive(TcpServer& server, ConnectionId id, std::string_view data) {
  if (!PassesWhitelist(server, id)) return;
  support::Shared.last_receive_time = platform::LocalDateTimeNow();
  std::shared_ptr<Connection> conn = Find(id);
  if (!conn || conn->answered) return;
  if (conn->uploading) {
    ArmUploadIdle(server, id, *conn);
    transfer::ReceiveUploadData(server, id, data);
    return;
  }
  std::size_t searched_from = conn->head.size() < 3 ? 0 : conn->head.size() - 3;
  conn->head.append(data.data(), data.size());
  std::size_t blank = conn->head.find("\r\n\r\n", searched_from);
  if (blank == std::string::npos) {
    if (conn->head.size() > kMaxHeadBytes) {
      conn->answered = true;
      server.Disconnect(id, true);
    }
    return;
  }
  server.SetDeadline(id, 0);
  RouteHead(server, id, *conn, blank + 4);
}

void InstallHandlers(TcpServer& server) {
  server.SetAcceptHandler(OnAccept);
  server.SetReceiveHandler(OnReceive);
  server.SetCloseHandler(OnClose);
}

}  // namespace server
