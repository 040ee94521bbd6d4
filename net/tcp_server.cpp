// The public face of the TCP server: its calls find the connection and hand the work to the
// connection's worker. The Asio server's pieces are in worker, connection, send_queue and
// listener.
//
// Threads and locks. Each worker thread runs an io_context of its own, and every connection
// belongs to one of them: its socket, send queue, timers and state are touched only on that
// thread, so one connection's handlers never overlap while connections of different workers
// run side by side, and a connection's events never wake another thread. (One io_context
// shared by all workers woke the idle worker and contended on its lock several times per
// request.) Public calls from any thread find the connection in ServerCore::connections
// under ServerCore::mutex and post their work to its worker; a connection stays alive while
// a handler of it is queued (shared_from_this). The listener lives on the first worker.
// Lock order: Impl::lifecycle_mutex -> ServerCore::mutex; ServerCore::handler_mutex is taken
// alone. No lock is held while a user handler runs.
#include "net/tcp_server.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "net/connection.hpp"
#include "net/listener.hpp"
#include "net/server_core.hpp"
#include "net/worker.hpp"
#include "platform/file_reader.hpp"

namespace net {

struct TcpServer::Impl {
  explicit Impl(TcpServer& owner) : core(owner) {}

  void Stop() {
    std::vector<std::shared_ptr<TcpConnection>> open;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      core.accepting = false;
      for (auto& entry : core.connections) open.push_back(entry.second);
    }
    listener.Close();
    for (auto& connection : open) {
      asio::post(connection->executor(), [connection] {
        connection->Close(kOpClose, ErrorNumber(asio::error::connection_aborted), true);
      });
    }
    workers.Stop();
  }

  ServerCore core;
  WorkerPool workers;
  Listener listener{core, workers};
  std::mutex lifecycle_mutex;       // serialises Start and Stop
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> listening_port{0};
  std::atomic<unsigned> worker_count{0};
};

TcpServer::TcpServer() : impl_(std::make_unique<Impl>(*this)) {}

TcpServer::~TcpServer() { Stop(); }

void TcpServer::SetAcceptHandler(AcceptHandler handler) {
  impl_->core.Store(impl_->core.on_accept, std::move(handler));
}
void TcpServer::SetReceiveHandler(ReceiveHandler handler) {
  impl_->core.Store(impl_->core.on_receive, std::move(handler));
}
void TcpServer::SetCloseHandler(CloseHandler handler) {
  impl_->core.Store(impl_->core.on_close, std::move(handler));
}
void TcpServer::SetSocketBufferSize(std::uint32_t bytes) { impl_->core.buffer_size = bytes; }
void TcpServer::SetWorkerCount(unsigned count) { impl_->worker_count = count; }
void TcpServer::SetMaxConnections(std::size_t count) { impl_->core.max_connections = count; }

void TcpServer::SetSendStallTimeout(std::uint32_t milliseconds) {
  impl_->core.send_stall_ms = milliseconds;
}

bool TcpServer::Start(const std::string& address, std::uint16_t port) {
  std::lock_guard<std::mutex> lifecycle(impl_->lifecycle_mutex);
  if (impl_->running || !impl_->listener.Open(address, port)) return false;
  impl_->listening_port = impl_->listener.Port();
  {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    impl_->core.accepting = true;
  }
  unsigned count = impl_->worker_count.load();
  if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
  impl_->workers.Start(count);
  impl_->listener.Start();
  impl_->running = true;
  return true;
}

std::uint16_t TcpServer::ListeningPort() const { return impl_->listening_port; }

void TcpServer::Stop() {
  std::lock_guard<std::mutex> lifecycle(impl_->lifecycle_mutex);
  if (!impl_->running) return;
  impl_->Stop();
  impl_->listening_port = 0;
  impl_->running = false;
}

bool TcpServer::IsRunning() const { return impl_->running; }

bool TcpServer::Send(ConnectionId id, std::string bytes) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  connection->pending += bytes.size();
  RunFor(connection, [connection, bytes = std::move(bytes)]() mutable {
    connection->Queue(std::move(bytes));
  });
  return true;
}

bool TcpServer::SendAndClose(ConnectionId id, std::string bytes, AfterClose after_close) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  connection->pending += bytes.size();
  RunFor(connection, [connection, bytes = std::move(bytes),
                      after_close = std::move(after_close)]() mutable {
    connection->QueueLast(std::move(bytes));
    connection->CloseAfterSending(std::move(after_close));
  });
  return true;
}

bool TcpServer::SendFileAndClose(ConnectionId id, std::string head, const std::string& path,
                                 std::int64_t length, AfterClose after_close) {
  return SendFileAndClose(id, std::move(head), path, 0, length, std::move(after_close));
}

bool TcpServer::SendFileAndClose(ConnectionId id, std::string head, const std::string& path,
                                 std::int64_t offset, std::int64_t length, AfterClose after_close) {
  return SendFileAndClose(
      id, [&](std::int64_t) { return FilePart{std::move(head), offset, length}; }, path,
      std::move(after_close));
}

bool TcpServer::SendFileAndClose(ConnectionId id,
                                 const std::function<FilePart(std::int64_t size)>& part_for,
                                 const std::string& path, AfterClose after_close) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  auto file = std::make_unique<platform::FileReader>();
  if (!file->Open(path)) return false;
  const std::int64_t size = file->Size();
  if (size < 0) return false;
  FilePart part = part_for(size);
  if (part.offset < 0 || part.length < 0) return false;
  connection->pending += part.head.size() + static_cast<std::size_t>(part.length);
  RunFor(connection, [connection, part = std::move(part), file = std::move(file),
                      after_close = std::move(after_close)]() mutable {
    connection->Queue(std::move(part.head));
    connection->QueueFile(std::move(file), part.offset, part.length);
    connection->CloseAfterSending(std::move(after_close));
  });
  return true;
}

bool TcpServer::SendRepeatedAndClose(ConnectionId id, std::string head,
                                     std::shared_ptr<const std::string> pattern,
                                     std::int64_t length, AfterClose after_close) {
  auto connection = impl_->core.Find(id);
  if (!connection || !pattern || pattern->empty() || length < 0) return false;
  connection->pending += head.size() + static_cast<std::size_t>(length);
  RunFor(connection, [connection, head = std::move(head), pattern = std::move(pattern), length,
                      after_close = std::move(after_close)]() mutable {
    connection->Queue(std::move(head));
    connection->QueueRepeated(std::move(pattern), length);
    connection->CloseAfterSending(std::move(after_close));
  });
  return true;
}

bool TcpServer::GetPendingDataLength(ConnectionId id, std::size_t& pending) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  pending = connection->pending.load();
  return true;
}

bool TcpServer::Disconnect(ConnectionId id, bool force) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  RunFor(connection, [connection, force] {
    if (force) {
      connection->Close(kOpClose, ErrorNumber(asio::error::connection_aborted), true);
    } else {
      connection->CloseAfterSending({});
    }
  });
  return true;
}

bool TcpServer::GetLocalAddress(ConnectionId id, std::string& address, std::uint16_t& port) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  address = connection->local_address;
  port = connection->local_port;
  return true;
}

bool TcpServer::GetRemoteAddress(ConnectionId id, std::string& address, std::uint16_t& port) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  address = connection->remote_address;
  port = connection->remote_port;
  return true;
}

std::size_t TcpServer::ConnectionCount() {
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  return impl_->core.connections.size();
}

std::vector<ConnectionId> TcpServer::GetAllConnectionIds() {
  std::vector<ConnectionId> ids;
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  ids.reserve(impl_->core.connections.size());
  for (const auto& entry : impl_->core.connections) ids.push_back(entry.first);
  return ids;
}

void TcpServer::SetInputComplete(ConnectionId id) {
  auto connection = impl_->core.Find(id);
  if (!connection) return;
  connection->SetInputComplete();
}

void TcpServer::ExpectBytes(ConnectionId id, std::int64_t bytes) {
  auto connection = impl_->core.Find(id);
  if (!connection) return;
  RunFor(connection, [connection, bytes] { connection->ExpectBytes(bytes); });
}

void TcpServer::SetDeadline(ConnectionId id, std::uint32_t milliseconds) {
  auto connection = impl_->core.Find(id);
  if (!connection) return;
  RunFor(connection, [connection, milliseconds] {
    connection->SetDeadline(milliseconds);
  });
}

}  // namespace net
