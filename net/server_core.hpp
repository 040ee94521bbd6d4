#pragma once
// Private to net/: what connections share with the server; outlives every connection.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "net/tcp_types.hpp"

namespace net {

class TcpConnection;

struct ServerCore {
  explicit ServerCore(TcpServer& server) : owner(server) {}

  std::shared_ptr<TcpConnection> Find(ConnectionId id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second;
  }
  void Forget(ConnectionId id) {
    std::lock_guard<std::mutex> lock(mutex);
    connections.erase(id);
  }
  template <class Handler>
  std::shared_ptr<const Handler> Load(const std::shared_ptr<const Handler>& slot) {
    std::lock_guard<std::mutex> lock(handler_mutex);
    return slot;
  }
  template <class Handler>
  void Store(std::shared_ptr<const Handler>& slot, Handler handler) {
    auto stored = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(handler_mutex);
    slot = std::move(stored);
  }

  TcpServer& owner;
  std::mutex handler_mutex;
  std::shared_ptr<const AcceptHandler> on_accept;    // guarded by handler_mutex
  std::shared_ptr<const ReceiveHandler> on_receive;  // guarded by handler_mutex
  std::shared_ptr<const CloseHandler> on_close;      // guarded by handler_mutex
  std::mutex mutex;
  std::map<ConnectionId, std::shared_ptr<TcpConnection>> connections;  // guarded by mutex
  bool accepting = false;      // guarded by mutex; false while stopped or stopping
  ConnectionId last_id = 0;    // guarded by mutex; IDs go on across restarts
  std::atomic<std::uint32_t> buffer_size{0};
  std::atomic<std::size_t> max_connections{1024};
  std::atomic<std::uint32_t> send_stall_ms{5 * 60 * 1000};
};

}  // namespace net
