#include "server/request_dispatcher.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/request_origin.hpp"
#include "http/header_fields.hpp"
#include "server/route_table.hpp"
#include "server/whitelist_check.hpp"
#include "platform/clock.hpp"
#include "support/shared_state.hpp"
#include "support/text_search.hpp"
#include "transfer/upload_receiver.hpp"

// Lock order: connections_mutex is a leaf; it is never held while a route or the upload
// receiver runs. One connection's reads never run at once, so its RequestState needs no lock.

namespace server {
namespace {

// What the dispatcher knows of one connection's request while it arrives and is answered.
struct RequestState {
  std::string head;        // request bytes gathered until the blank line (and a whole body)
  bool uploading = false;  // every later byte belongs to the upload receiver
  const Route* gathering = nullptr;  // the route waiting for its whole body
  std::size_t head_end = 0, body_end = 0;  // of the gathered request, while gathering
  bool answered = false;   // a route answered; later bytes are ignored
  std::chrono::steady_clock::time_point idle_armed;  // when the upload's deadline was last moved
};

// A client that vanishes mid-upload (a phone leaving the network sends no FIN) would hold
// its connection and record for ever. Moved at most once a second: one post per packet
// would cost more than the packet.
void ArmUploadIdle(TcpServer& server, ConnectionId id, RequestState& state) {
  auto now = std::chrono::steady_clock::now();
  if (now - state.idle_armed < std::chrono::seconds(1)) return;
  state.idle_armed = now;
  server.SetDeadline(id, kUploadIdleMs);
}

std::mutex connections_mutex;
// Each connection's request state; guarded by connections_mutex.
std::unordered_map<ConnectionId, std::shared_ptr<RequestState>> connections;

std::shared_ptr<RequestState> Find(ConnectionId id) {
  std::lock_guard<std::mutex> guard(connections_mutex);
  auto it = connections.find(id);
  return it == connections.end() ? nullptr : it->second;
}

// Whether the head says a body follows it; one that does may still be arriving when the
// answer is out, so its connection must not close before the client ends it.
bool AnnouncesBody(std::string_view head) {
  std::string_view value;
  return http::HeaderValue(head, "Content-Length", value) ||
         http::HeaderValue(head, "Transfer-Encoding", value);
}

// Where a route that takes its whole body has it all: the end of its Content-Length, 0 when
// the body is not announced that way or is over the route's limit.
std::size_t WholeBodyEnd(std::string_view head, std::size_t head_end, std::size_t limit) {
  std::string_view value;
  if (http::HeaderValue(head, "Transfer-Encoding", value) ||
      !http::HeaderValue(head, "Content-Length", value) || value.empty() || value.size() > 9) {
    return 0;
  }
  std::size_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return length <= limit ? head_end + length : 0;
}

void RunRoute(TcpServer& server, ConnectionId id, RequestState& state, const Route& route,
              const Request& request) {
  RouteOutcome outcome = route.handler(request);
  state.uploading = outcome == RouteOutcome::kUploading;
  state.answered = !state.uploading;
  if (state.uploading) ArmUploadIdle(server, id, state);
  state.head.clear();
  state.head.shrink_to_fit();
}

// The whole body is in: the route runs on the head and exactly that body.
void RunGathered(TcpServer& server, ConnectionId id, RequestState& state) {
  const Route& route = *state.gathering;
  state.gathering = nullptr;
  server.SetDeadline(id, 0);
  server.SetInputComplete(id);
  std::string_view all(state.head);
  std::string_view head = all.substr(0, state.head_end);
  Request request{server, id, support::TextOf(head), head,
                  all.substr(state.head_end, state.body_end - state.head_end)};
  RunRoute(server, id, state, route, request);
}

bool Admitted(std::string_view head, const Route& route) {
  const std::shared_ptr<const support::OwnNames> names = support::CurrentOwnNames();
  return RequestAdmitted(head, route.askers, names->host, names->domain);
}

void RouteHead(TcpServer& server, ConnectionId id, RequestState& state, std::size_t head_end) {
  std::string_view all(state.head);
  std::string_view head = all.substr(0, head_end);
  Request request{server, id, support::TextOf(head), head, all.substr(head_end)};
  // Routes look at the head alone: file data that happens to hold a route text must
  // never be taken for a request.
  const server::Route* route = MatchRoute(request.text);
  if (route && request.body.empty() && !AnnouncesBody(head)) server.SetInputComplete(id);
  // No route: nothing would ever answer it. A foreign Host or another site's change of
  // files: refused before the route runs, with nothing changed.
  if (!route || !Admitted(head, *route)) {
    server.Disconnect(id, true);
    state.answered = true;
    return;
  }
  if (route->whole_body_limit > 0) {
    state.body_end = WholeBodyEnd(head, head_end, route->whole_body_limit);
    if (state.body_end == 0) {
      server.Disconnect(id, true);
      state.answered = true;
      return;
    }
    state.gathering = route;
    state.head_end = head_end;
    if (state.head.size() >= state.body_end) return RunGathered(server, id, state);
    // The body has as long as a head has to arrive, counted again from here.
    server.SetDeadline(id, kHeadDeadlineMs);
    return;
  }
  RunRoute(server, id, state, *route, request);
}

}  // namespace

void BeginConnection(TcpServer& server, ConnectionId id) {
  {
    std::lock_guard<std::mutex> guard(connections_mutex);
    connections[id] = std::make_shared<RequestState>();
  }
  server.SetDeadline(id, kHeadDeadlineMs);
}

void EndConnection(ConnectionId id) {
  std::shared_ptr<RequestState> state;
  {
    std::lock_guard<std::mutex> guard(connections_mutex);
    auto it = connections.find(id);
    if (it == connections.end()) return;
    state = it->second;
    connections.erase(it);
  }
  if (state->uploading) transfer::EndUploadOfConnection(id);
}

void OnReceive(TcpServer& server, ConnectionId id, std::string_view data) {
  if (!PassesWhitelist(server, id)) return;
  support::Shared.last_receive_time = platform::LocalDateTimeNow();
  std::shared_ptr<RequestState> state = Find(id);
  if (!state || state->answered) return;
  if (state->uploading) {
    ArmUploadIdle(server, id, *state);
    transfer::ReceiveUploadData(server, id, data);
    return;
  }
  if (state->gathering) {
    state->head.append(data.data(), data.size());
    if (state->head.size() >= state->body_end) RunGathered(server, id, *state);
    return;
  }
  std::size_t searched_from = state->head.size() < 3 ? 0 : state->head.size() - 3;
  state->head.append(data.data(), data.size());
  std::size_t blank = state->head.find("\r\n\r\n", searched_from);
  if (blank == std::string::npos) {
    if (state->head.size() > kMaxHeadBytes) {
      state->answered = true;
      server.Disconnect(id, true);
    }
    return;
  }
  server.SetDeadline(id, 0);
  RouteHead(server, id, *state, blank + 4);
}

}  // namespace server
