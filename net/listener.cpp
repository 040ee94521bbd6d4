#include "net/listener.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "net/connection.hpp"
#include "platform/socket_options.hpp"

namespace net {
namespace {

// Smaller kernel buffers shrink the TCP window until loopback transfers stall.
constexpr std::uint32_t kMinSocketBuffer = 64 * 1024;
constexpr std::uint32_t kMaxSocketBuffer = 64 * 1024 * 1024;
// Transfers the first worker, which also accepts, carries before others get new connections.
constexpr std::size_t kTransfersBeforeSpreading = 1;
// EMFILE and the like leave the listener readable: retrying at once would spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// Other accept errors in a row retried at once before one pause: a listen backlog full of
// reset clients gives a few hundred; an error that never clears then costs little.
constexpr int kMaxQuickAcceptErrors = 1024;

// Accept errors that say the system, not the client, is short of something.
bool OutOfResources(const asio::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::too_many_files_open || ec == std::errc::not_enough_memory ||
         ec == std::errc::no_buffer_space;
}

}  // namespace

Listener::Listener(ServerCore& core, WorkerPool& workers)
    : core_(core), workers_(workers), acceptor_(workers.First().io),
      accept_retry_(workers.First().io) {}

bool Listener::Open(const std::string& address, std::uint16_t port) {
  asio::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return false;
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return false;
  platform::PrepareListenerAddress(static_cast<std::uintptr_t>(acceptor_.native_handle()));
  // Accepted sockets inherit these from the listener: no calls per connection, and the
  // buffers are there early enough to size the window scale.
  ApplyBufferSize();
  acceptor_.set_option(tcp::no_delay(true), ec);
  acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (ec) {
    acceptor_.close(ec);
    return false;
  }
  return true;
}

void Listener::Start() {
  asio::post(workers_.First().io, [this] { Accept(); });
}

void Listener::Close() {
  asio::post(workers_.First().io, [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
  });
}

void Listener::ApplyBufferSize() {
  const std::uint32_t bytes = core_.buffer_size.load();
  if (bytes < kMinSocketBuffer) return;  // keep the system's own, larger default
  const int size = static_cast<int>(std::min<std::uint32_t>(bytes, kMaxSocketBuffer));
  asio::error_code ignored;
  acceptor_.set_option(asio::socket_base::send_buffer_size(size), ignored);
  acceptor_.set_option(asio::socket_base::receive_buffer_size(size), ignored);
}

// The listener's own worker takes new connections until it carries a transfer: short
// requests then never wake a second thread (on two cores that cost a third of the page
// rate at 4 clients, a fifth at 64). Beyond that, the worker with the fewest transfers,
// then the fewest connections, so several uploads and downloads spread over the cores.
Worker& Listener::PickWorker() {
  Worker* best = &workers_.First();
  if (best->transfers.load() < kTransfersBeforeSpreading) return *best;
  for (std::size_t i = 1; i < workers_.ActiveCount(); ++i) {
    Worker& other = workers_.At(i);
    const std::size_t transfers = other.transfers.load(), fewest = best->transfers.load();
    if (transfers < fewest ||
        (transfers == fewest && other.connections.load() < best->connections.load())) {
      best = &other;
    }
  }
  return *best;
}

void Listener::Accept() {
  Worker& worker = PickWorker();
  acceptor_.async_accept(worker.io, accepted_from_,
                         [this, &worker](const asio::error_code& ec, tcp::socket socket) {
                           OnAccept(ec, worker, std::move(socket));
                         });
}

void Listener::OnAccept(const asio::error_code& ec, Worker& worker, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (!ec) {
    quick_accept_errors_ = 0;
    Admit(worker, std::move(socket));
    return Accept();
  }
  // A client that reset or gave up before its accept (a browser's cancelled speculative
  // connection, a port scan) is no reason to wait. Only a system out of descriptors,
  // buffers or memory leaves the listener readable, where an accept at once would spin;
  // so does an error that never clears, which no backlog of clients outlasts.
  if (!OutOfResources(ec) && ++quick_accept_errors_ <= kMaxQuickAcceptErrors) return Accept();
  quick_accept_errors_ = 0;
  accept_retry_.expires_after(kAcceptRetryDelay);
  accept_retry_.async_wait([this](const asio::error_code& e) {
    if (!e && acceptor_.is_open()) Accept();
  });
}

void Listener::Admit(Worker& worker, tcp::socket socket) {
  std::shared_ptr<TcpConnection> connection;
  {
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (!core_.accepting || core_.connections.size() >= core_.max_connections.load()) {
      asio::error_code ignored;
      socket.close(ignored);  // over the cap, or stopping: no ID, no handlers
      return;
    }
    do {
      ++core_.last_id;
    } while (core_.last_id == 0 || core_.connections.count(core_.last_id) != 0);
    connection = std::make_shared<TcpConnection>(core_, core_.last_id, worker,
                                                 std::move(socket), accepted_from_);
    core_.connections.emplace(core_.last_id, connection);
    // Posted under the lock: any later call that finds the connection queues behind Begin.
    if (!connection->executor().running_in_this_thread()) {
      asio::post(connection->executor(), [connection] { connection->Begin(); });
      return;
    }
  }
  // This thread owns it: Begin at once (outside the lock, which handlers may need). Calls
  // from other threads queue behind this turn; calls from this one wait for Begin.
  connection->Begin();
}

}  // namespace net
