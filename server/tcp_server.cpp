// The header brings only standard headers; Asio must come before any Windows header, and
// after the standard library's configuration, which decides how Asio allocates: every file
// that includes Asio has to see the same choice.
#include "server/tcp_server.hpp"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_reader.hpp"
#include "platform/socket_options.hpp"

// Threads and locks. One io_context is run by the worker threads. Every connection owns a
// strand; its socket, send queue, timers and state are touched only there, so one
// connection's handlers never overlap while different connections run side by side. Public
// calls from any thread find the connection in ServerCore::connections under
// ServerCore::mutex and post their work to its strand; a connection stays alive while a
// handler of it is queued (shared_from_this). The listener lives on accept_strand_.
// Lock order: Impl::lifecycle_mutex -> ServerCore::mutex; ServerCore::handler_mutex is taken
// alone. No lock is held while a user handler runs.

namespace server {
namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// Reads start small, as a request head fits in a few KiB, and grow while they come back
// full: an upload body then arrives in big reads, with few calls and wake-ups per MiB.
constexpr std::size_t kFirstReadSize = 16 * 1024;
constexpr std::size_t kMaxReadSize = 256 * 1024;
constexpr std::size_t kFilePieceSize = 256 * 1024;
// Where the kernel sends file pages itself: the most asked of it at once (asks of 16 MiB
// ran at about 70% of the speed of 256 KiB asks over loopback, the reader falling behind),
// and the sends one turn of a strand makes before it lets other connections run.
constexpr std::size_t kDirectSendPiece = 256 * 1024;
constexpr int kDirectSendsPerTurn = 8;
// Smaller kernel buffers shrink the TCP window until loopback transfers stall.
constexpr std::uint32_t kMinSocketBuffer = 64 * 1024;
constexpr std::uint32_t kMaxSocketBuffer = 64 * 1024 * 1024;
// After our FIN we read on until the peer closes: closing with unread request bytes would
// send a reset, and a reset can make the client drop the response it has not read yet.
constexpr auto kLingerTime = std::chrono::seconds(5);
// EMFILE and the like leave the listener readable: retrying at once would spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

int ErrorNumber(asio::error::basic_errors error) {
  return asio::error_code(error).value();
}

class Connection;

// What connections share with the server; outlives every connection.
struct ServerCore {
  explicit ServerCore(TcpServer& server) : owner(server) {}

  std::shared_ptr<Connection> Find(ConnectionId id) {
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
  std::shared_ptr<const TcpServer::AcceptHandler> on_accept;    // guarded by handler_mutex
  std::shared_ptr<const TcpServer::ReceiveHandler> on_receive;  // guarded by handler_mutex
  std::shared_ptr<const TcpServer::CloseHandler> on_close;      // guarded by handler_mutex
  std::mutex mutex;
  std::map<ConnectionId, std::shared_ptr<Connection>> connections;  // guarded by mutex
  bool accepting = false;      // guarded by mutex; false while stopped or stopping
  ConnectionId last_id = 0;    // guarded by mutex; IDs go on across restarts
  std::atomic<std::uint32_t> buffer_size{0};
  std::atomic<std::size_t> max_connections{1024};
  std::atomic<std::uint32_t> send_stall_ms{5 * 60 * 1000};
};

// One accepted socket. Every member function except the constructor runs on strand_.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, ConnectionId id, tcp::socket socket, Strand strand)
      : core_(core), id_(id), socket_(std::move(socket)), strand_(std::move(strand)),
        deadline_(strand_), linger_(strand_) {
    asio::error_code ec;
    Describe(socket_.local_endpoint(ec), local_address, local_port);
    Describe(socket_.remote_endpoint(ec), remote_address, remote_port);
  }

  Strand& strand() { return strand_; }

  void Begin() {
    if (auto handler = core_.Load(core_.on_accept)) (*handler)(core_.owner, id_);
    Read();
  }
  void Queue(std::string bytes) {
    if (bytes.empty()) return;
    if (closed_ || send_shut_) return Unpend(bytes.size());
    queue_.push_back(Outgoing{std::move(bytes), nullptr, 0, 0});
    NoteSendProgress();
    WriteNext();
  }
  void QueueFile(std::unique_ptr<platform::FileReader> file, std::int64_t length) {
    if (length <= 0) return;
    if (closed_ || send_shut_) return Unpend(static_cast<std::size_t>(length));
    queue_.push_back(Outgoing{{}, std::move(file), 0, length});
    NoteSendProgress();
    WriteNext();
  }
  void CloseAfterSending(TcpServer::AfterClose after_close) {
    if (after_close) after_close_.push_back(std::move(after_close));
    if (closed_) return RunAfterClose();
    close_requested_ = true;
    Finish();
  }
  void SetDeadline(std::uint32_t milliseconds) {
    if (closed_) return;
    ++deadline_generation_;
    deadline_.cancel();
    if (milliseconds == 0) return;
    deadline_.expires_after(std::chrono::milliseconds(milliseconds));
    deadline_.async_wait([self = shared_from_this(), generation = deadline_generation_](
                             const asio::error_code& ec) {
      // A deadline moved or cleared after this wait fired must not close the connection.
      if (ec || generation != self->deadline_generation_) return;
      self->Close(TcpServer::kOpClose, ErrorNumber(asio::error::timed_out), true);
    });
  }
  // Moves the connection's deadline on while its bytes leave; at most once a second, since
  // a timer per written piece would cost more than the piece.
  void NoteSendProgress() {
    auto now = std::chrono::steady_clock::now();
    if (now - stall_armed_ < std::chrono::seconds(1)) return;
    stall_armed_ = now;
    SetDeadline(core_.send_stall_ms.load());
  }
  void Close(int operation, int error, bool abort) {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    linger_.cancel();
    asio::error_code ignored;
    if (abort) socket_.set_option(tcp::socket::linger(true, 0), ignored);
    socket_.close(ignored);
    ReleaseQueue();
    pending.store(0);
    core_.Forget(id_);
    RunAfterClose();
    if (auto handler = core_.Load(core_.on_close)) (*handler)(core_.owner, id_, operation, error);
  }

  std::atomic<std::size_t> pending{0};  // queued bytes not yet handed to the kernel
  std::string local_address, remote_address;
  std::uint16_t local_port = 0, remote_port = 0;

 private:
  struct Outgoing {
    std::string bytes;                          // sent when `file` is null
    std::unique_ptr<platform::FileReader> file;
    std::int64_t offset;                        // file bytes sent so far
    std::int64_t length;                        // file bytes to send in all
  };

  static void Describe(const tcp::endpoint& endpoint, std::string& address, std::uint16_t& port) {
    asio::ip::address ip = endpoint.address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    address = ip.to_string();
    port = endpoint.port();
  }

  void Read() {
    if (closed_ || reading_ || peer_eof_) return;
    reading_ = true;
    auto on_read = [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
      self->OnRead(ec, n);
    };
    if (!read_buffer_) read_buffer_.reset(new char[read_size_]);  // not zeroed: reads fill it
    socket_.async_read_some(asio::buffer(read_buffer_.get(), read_size_),
                            asio::bind_executor(strand_, on_read));
  }
  void OnRead(const asio::error_code& ec, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec == asio::error::eof) {
      peer_eof_ = true;
      return Finish();
    }
    if (ec) return Close(TcpServer::kOpReceive, ec.value(), true);
    // Bytes after a close request are dropped: a connection carries one request.
    if (!close_requested_) {
      if (auto handler = core_.Load(core_.on_receive)) {
        (*handler)(core_.owner, id_, std::string_view(read_buffer_.get(), n));
      }
    }
    if (n == read_size_ && read_size_ < kMaxReadSize) {
      read_size_ = std::min(read_size_ * 4, kMaxReadSize);
      read_buffer_.reset();
    }
    Read();  // only now: a slow handler slows the sender down
  }

  void WriteNext() {
    if (closed_ || writing_) return;
    if (queue_.empty()) return Finish();
    Outgoing& item = queue_.front();
    asio::const_buffer piece = asio::buffer(item.bytes);
    if (item.file && platform::FileReader::CanSendToSocket()) return SendFileDirect();
    if (item.file) {
      if (!piece_) piece_.reset(new char[kFilePieceSize]);
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(item.length - item.offset, kFilePieceSize));
      const std::int64_t got = item.file->ReadAt(item.offset, piece_.get(), want);
      // The promised length cannot be kept: a short body must not look complete.
      if (got <= 0) {
        return Close(TcpServer::kOpSend, std::make_error_code(std::errc::io_error).value(), true);
      }
      piece = asio::buffer(piece_.get(), static_cast<std::size_t>(got));
    }
    writing_ = true;
    auto on_written = [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
      self->OnWritten(ec, n);
    };
    asio::async_write(socket_, piece, asio::bind_executor(strand_, on_written));
  }
  void OnWritten(const asio::error_code& ec, std::size_t n) {
    writing_ = false;
    if (closed_) return ReleaseQueue();
    if (ec) return Close(TcpServer::kOpSend, ec.value(), true);
    Unpend(n);
    NoteSendProgress();
    Outgoing& item = queue_.front();
    item.offset += static_cast<std::int64_t>(n);
    if (!item.file || item.offset >= item.length) queue_.pop_front();
    if (queue_.empty()) piece_.reset();
    WriteNext();
  }

  // The file item at the front goes from the page cache to the socket with no copy through
  // our memory; a full socket buffer waits for room.
  void SendFileDirect() {
    Outgoing& item = queue_.front();
    asio::error_code ignored;  // a blocking socket still sends, only less politely
    socket_.native_non_blocking(true, ignored);
    for (int round = 0; round < kDirectSendsPerTurn; ++round) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(item.length - item.offset, kDirectSendPiece));
      std::size_t sent = 0;
      switch (item.file->SendTo(socket_.native_handle(), item.offset, want, sent)) {
        case platform::FileReader::SendResult::kSent:
          Unpend(sent);
          NoteSendProgress();
          item.offset += static_cast<std::int64_t>(sent);
          if (item.offset >= item.length) {
            queue_.pop_front();
            return WriteNext();
          }
          continue;
        case platform::FileReader::SendResult::kWouldBlock:
          writing_ = true;
          socket_.async_wait(tcp::socket::wait_write,
                             asio::bind_executor(strand_, [self = shared_from_this()](
                                                              const asio::error_code& e) {
                               self->OnWritable(e);
                             }));
          return;
        default:  // the promised length cannot be kept: a short body must not look complete
          return Close(TcpServer::kOpSend, std::make_error_code(std::errc::io_error).value(), true);
      }
    }
    writing_ = true;  // a turn used up: other connections of this thread go first
    asio::post(strand_, [self = shared_from_this()] { self->OnWritable({}); });
  }
  void OnWritable(const asio::error_code& ec) {
    writing_ = false;
    if (closed_) return ReleaseQueue();
    if (ec) return Close(TcpServer::kOpSend, ec.value(), true);
    WriteNext();
  }

  // Ends the connection once nothing is left to send and an end is due.
  void Finish() {
    if (closed_ || writing_ || !queue_.empty()) return;
    if (peer_eof_) return Close(TcpServer::kOpClose, 0, false);
    if (!close_requested_ || send_shut_) return;
    send_shut_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_.expires_after(kLingerTime);
    linger_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->Close(TcpServer::kOpClose, 0, false);
    });
    Read();
  }

  // A write in flight may still read its buffer (Windows completion ports do until the
  // cancellation lands), so its item and piece outlive the close until OnWritten.
  void ReleaseQueue() {
    if (!writing_) {
      queue_.clear();
      piece_.reset();
      return;
    }
    while (queue_.size() > 1) queue_.pop_back();
  }

  // Only this strand lowers the count, so the check and the subtraction cannot race.
  void Unpend(std::size_t n) { pending.fetch_sub(std::min(n, pending.load())); }

  void RunAfterClose() {
    std::vector<TcpServer::AfterClose> callbacks = std::move(after_close_);
    after_close_.clear();
    for (auto& callback : callbacks) callback();
  }

  ServerCore& core_;
  const ConnectionId id_;
  tcp::socket socket_;
  Strand strand_;
  asio::steady_timer deadline_;  // the owner's SetDeadline
  asio::steady_timer linger_;    // bounds the wait for the peer's end after our FIN
  std::uint64_t deadline_generation_ = 0;
  std::chrono::steady_clock::time_point stall_armed_;  // when sending last moved the deadline
  std::unique_ptr<char[]> read_buffer_;
  std::size_t read_size_ = kFirstReadSize;
  std::unique_ptr<char[]> piece_;  // one file piece in flight; freed when the queue empties
  std::deque<Outgoing> queue_;
  std::vector<TcpServer::AfterClose> after_close_;
  bool reading_ = false, writing_ = false;
  bool close_requested_ = false;  // close once the queue is empty
  bool send_shut_ = false;        // our FIN is out; lingering for the peer's
  bool peer_eof_ = false;
  bool closed_ = false;           // socket closed and handlers told
};

}  // namespace

struct TcpServer::Impl {
  explicit Impl(TcpServer& owner) : core(owner) {}

  bool Listen(const std::string& address, std::uint16_t port) {
    asio::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) return false;
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return false;
    platform::PrepareListenerAddress(static_cast<std::uintptr_t>(acceptor.native_handle()));
    // Buffers set on the listener are inherited early enough to size the window scale.
    ApplyBufferSize(acceptor);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) listening_port = acceptor.local_endpoint(ec).port();
    if (ec) {
      acceptor.close(ec);
      return false;
    }
    return true;
  }

  template <class Socket>
  void ApplyBufferSize(Socket& socket) {
    const std::uint32_t bytes = core.buffer_size.load();
    if (bytes < kMinSocketBuffer) return;  // keep the system's own, larger default
    const int size = static_cast<int>(std::min<std::uint32_t>(bytes, kMaxSocketBuffer));
    asio::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(size), ignored);
    socket.set_option(asio::socket_base::receive_buffer_size(size), ignored);
  }

  void Accept() {
    acceptor.async_accept(io, asio::bind_executor(accept_strand, [this](const asio::error_code& ec,
                                                                         tcp::socket socket) {
      OnAccept(ec, std::move(socket));
    }));
  }

  void OnAccept(const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      Admit(std::move(socket));
      return Accept();
    }
    if (ec == asio::error::connection_aborted) return Accept();  // the client gave up first
    accept_retry.expires_after(kAcceptRetryDelay);
    accept_retry.async_wait(asio::bind_executor(accept_strand, [this](const asio::error_code& e) {
      if (!e && acceptor.is_open()) Accept();
    }));
  }

  void Admit(tcp::socket socket) {
    asio::error_code ignored;
    ApplyBufferSize(socket);
    socket.set_option(tcp::no_delay(true), ignored);
    std::lock_guard<std::mutex> lock(core.mutex);
    if (!core.accepting || core.connections.size() >= core.max_connections.load()) {
      socket.close(ignored);  // over the cap, or stopping: no ID, no handlers
      return;
    }
    do {
      ++core.last_id;
    } while (core.last_id == 0 || core.connections.count(core.last_id) != 0);
    auto connection = std::make_shared<Connection>(core, core.last_id, std::move(socket),
                                                   asio::make_strand(io));
    core.connections.emplace(core.last_id, connection);
    // Posted under the lock: any later call that finds the connection queues behind Begin.
    asio::post(connection->strand(), [connection] { connection->Begin(); });
  }

  void Stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      core.accepting = false;
      for (auto& entry : core.connections) open.push_back(entry.second);
    }
    asio::post(accept_strand, [this] {
      asio::error_code ignored;
      acceptor.close(ignored);
      accept_retry.cancel();
    });
    for (auto& connection : open) {
      asio::post(connection->strand(), [connection] {
        connection->Close(kOpClose, ErrorNumber(asio::error::connection_aborted), true);
      });
    }
    work.reset();  // run() returns in each worker once every socket and timer has finished
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    io.restart();
  }

  asio::io_context io;
  ServerCore core;
  Strand accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{io};      // used on accept_strand while running
  asio::steady_timer accept_retry{io};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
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
  if (impl_->running || !impl_->Listen(address, port)) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    impl_->core.accepting = true;
  }
  impl_->work.emplace(impl_->io.get_executor());
  unsigned count = impl_->worker_count.load();
  if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) impl_->workers.emplace_back([this] { impl_->io.run(); });
  asio::post(impl_->accept_strand, [this] { impl_->Accept(); });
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
  asio::post(connection->strand(), [connection, bytes = std::move(bytes)]() mutable {
    connection->Queue(std::move(bytes));
  });
  return true;
}

bool TcpServer::SendAndClose(ConnectionId id, std::string bytes, AfterClose after_close) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  connection->pending += bytes.size();
  asio::post(connection->strand(), [connection, bytes = std::move(bytes),
                                    after_close = std::move(after_close)]() mutable {
    connection->Queue(std::move(bytes));
    connection->CloseAfterSending(std::move(after_close));
  });
  return true;
}

bool TcpServer::SendFileAndClose(ConnectionId id, std::string head, const std::string& path,
                                 std::int64_t length, AfterClose after_close) {
  auto connection = impl_->core.Find(id);
  if (!connection || length < 0) return false;
  auto file = std::make_unique<platform::FileReader>();
  if (!file->Open(path)) return false;
  connection->pending += head.size() + static_cast<std::size_t>(length);
  asio::post(connection->strand(), [connection, head = std::move(head), file = std::move(file),
                                    length, after_close = std::move(after_close)]() mutable {
    connection->Queue(std::move(head));
    connection->QueueFile(std::move(file), length);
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
  asio::post(connection->strand(), [connection, force] {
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

std::vector<ConnectionId> TcpServer::GetAllConnectionIds() {
  std::vector<ConnectionId> ids;
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  ids.reserve(impl_->core.connections.size());
  for (const auto& entry : impl_->core.connections) ids.push_back(entry.first);
  return ids;
}

void TcpServer::SetDeadline(ConnectionId id, std::uint32_t milliseconds) {
  auto connection = impl_->core.Find(id);
  if (!connection) return;
  asio::post(connection->strand(), [connection, milliseconds] {
    connection->SetDeadline(milliseconds);
  });
}

}  // namespace server
