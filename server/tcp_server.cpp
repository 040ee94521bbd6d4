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
#include <unordered_set>
#include <utility>

#include "platform/file_reader.hpp"
#include "platform/socket_options.hpp"
#include "platform/socket_now.hpp"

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

namespace server {
namespace {

using asio::ip::tcp;
using Executor = asio::io_context::executor_type;

// Reads start small, as a request head fits in a few KiB, and grow while they come back
// full: an upload body then arrives in big reads, with few calls and wake-ups per MiB.
constexpr std::size_t kFirstReadSize = 16 * 1024;
constexpr std::size_t kMaxReadSize = 256 * 1024;
// A connection known to have this much more to send is woken once per this many bytes, not
// per packet. On loopback, where the sender also pays for the receiver's wake-ups, 72–128 KiB
// let curl send 30% faster; 64 KiB changed nothing, 256 KiB and more were slower.
constexpr std::size_t kReceiveBatch = 128 * 1024;
// Bytes wait for a batch at most about this long: a slow sender's bytes still reach the
// owner every second, and nothing that watches for silence takes it for a silent one.
constexpr auto kBatchWait = std::chrono::seconds(1);
constexpr std::size_t kFilePieceSize = 256 * 1024;
// Where the kernel sends file pages itself: the most asked of it at once (asks of 16 MiB
// ran at about 70% of the speed of 256 KiB asks over loopback, the reader falling behind),
// and the sends one turn of a connection makes before it lets other connections run.
constexpr std::size_t kDirectSendPiece = 256 * 1024;
constexpr int kDirectSendsPerTurn = 8;
// Smaller kernel buffers shrink the TCP window until loopback transfers stall.
constexpr std::uint32_t kMinSocketBuffer = 64 * 1024;
constexpr std::uint32_t kMaxSocketBuffer = 64 * 1024 * 1024;
// After our FIN we read on until the peer closes: closing with unread request bytes would
// send a reset, and a reset can make the client drop the response it has not read yet.
constexpr auto kLingerTime = std::chrono::seconds(5);
// Deadlines are checked by one timer per worker at this period, not a timer per connection:
// arming and cancelling a timer for each request cost system calls on every request.
constexpr auto kDeadlineCheckPeriod = std::chrono::milliseconds(200);
// Transfers the first worker, which also accepts, carries before others get new connections.
constexpr std::size_t kTransfersBeforeSpreading = 1;
// EMFILE and the like leave the listener readable: retrying at once would spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// How long a worker polls for more events before it sleeps: see RunWorker.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

int ErrorNumber(asio::error::basic_errors error) {
  return asio::error_code(error).value();
}

class Connection;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

// One worker thread and the io_context only it runs.
struct Worker {
  asio::io_context io{1};  // one thread: Asio may skip waking others
  std::optional<asio::executor_work_guard<Executor>> work;
  std::thread thread;
  std::atomic<std::size_t> connections{0};  // open connections it owns
  std::atomic<std::size_t> transfers{0};    // those of them moving a body: see CountAsTransfer
  int user_code_depth = 0;  // user handlers on this thread's stack; this thread only
  // Touched on this worker's thread only:
  std::unordered_set<Connection*> timed;     // connections with a deadline or a linger end
  asio::steady_timer deadline_check{io};
  bool checking = false;                     // deadline_check is armed
};

void WatchDeadlines(Worker& worker);

// Runs a worker's handlers until its io_context runs out of work. After a handler the
// worker keeps polling, without sleeping, for kSpinBeforeSleep: on loopback and fast links
// the next event often comes within microseconds, and a sleeping worker makes whoever
// sends it pay for the wake-up (wrk at 4 connections: 30k -> 45k pages a second; at 1
// connection 10.6k -> 17.8k). The spin restarts only when it finds work, so an idle
// worker sleeps after one spin, and batched reads keep the spins of a transfer rare.
void RunWorker(asio::io_context& io) {
  for (;;) {
    if (io.run_one() == 0) return;
    Clock::time_point until = Clock::now() + kSpinBeforeSleep;
    for (;;) {
      const std::size_t ran = io.poll();
      if (io.stopped()) return;
      const Clock::time_point now = Clock::now();
      if (ran > 0) {
        until = now + kSpinBeforeSleep;
      } else if (now >= until) {
        break;
      }
    }
  }
}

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

// One accepted socket. Every member function except the constructor runs on its worker.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, ConnectionId id, Worker& worker, tcp::socket socket,
             const tcp::endpoint& remote)
      : core_(core), id_(id), worker_(worker), executor_(worker.io.get_executor()),
        socket_(std::move(socket)) {
    asio::error_code ec;
    Describe(socket_.local_endpoint(ec), local_address, local_port);
    Describe(remote, remote_address, remote_port);  // from accept itself: no extra call
    ++worker_.connections;
  }

  const Executor& executor() const { return executor_; }
  // Whether a public call may act at once rather than queue behind the worker's events:
  // on the worker's own thread, once the owner has been told of the connection.
  bool CanRunHere() const { return executor_.running_in_this_thread() && begun_; }

  void Begin() {
    begun_ = true;
    if (auto handler = core_.Load(core_.on_accept)) CallUser([&] { (*handler)(core_.owner, id_); });
    Read();
  }
  void Queue(std::string bytes) {
    if (bytes.empty()) return;
    if (closed_ || send_shut_) return Unpend(bytes.size());
    queue_.push_back(Outgoing{std::move(bytes), nullptr, 0, 0});
    NoteSendProgress();
    WriteNext();
  }
  // Queue for bytes a close follows at once.
  void QueueLast(std::string bytes) {
    close_follows_ = true;
    Queue(std::move(bytes));
  }
  void QueueFile(std::unique_ptr<platform::FileReader> file, std::int64_t length) {
    if (length <= 0) return;
    if (closed_ || send_shut_) return Unpend(static_cast<std::size_t>(length));
    CountAsTransfer();
    queue_.push_back(Outgoing{{}, std::move(file), 0, length});
    NoteSendProgress();
    WriteNext();
  }
  void CloseAfterSending(TcpServer::AfterClose after_close) {
    if (after_close) after_close_.push_back(std::move(after_close));
    if (closed_) {
      // Else the TellClosed still to come runs it.
      if (told_closed_) OutsideHandlers([self = shared_from_this()] { self->RunAfterClose(); });
      return;
    }
    close_requested_ = true;
    Finish();
  }
  // Any thread; the worker reads the flag in its later handlers.
  void SetInputComplete() { input_complete_.store(true, std::memory_order_relaxed); }
  void ExpectBytes(std::int64_t bytes) {
    expected_ = bytes > 0 ? bytes : 0;
    AdjustLowWater();
  }
  void SetDeadline(std::uint32_t milliseconds) {
    if (closed_) return;
    deadline_ = milliseconds == 0 ? kNever : Clock::now() + std::chrono::milliseconds(milliseconds);
    Watch();
  }
  // Moves the connection's deadline on while its bytes leave.
  void NoteSendProgress() { SetDeadline(core_.send_stall_ms.load()); }
  // Called by the worker's deadline check.
  void CheckTime(Clock::time_point now) {
    if (low_water_ > 1 && (now >= batch_end_ || now >= deadline_)) {
      // The bytes held for a batch go to the read at once (it asks for the next batch), and
      // an expired deadline is judged at the next check, by what they were.
      return SetLowWater(1);
    }
    if (now >= deadline_) return Close(TcpServer::kOpClose, ErrorNumber(asio::error::timed_out), true);
    if (now >= linger_end_) return Close(TcpServer::kOpClose, 0, false);
  }
  bool IsDue(Clock::time_point now) const {
    return now >= deadline_ || now >= linger_end_ || now >= batch_end_;
  }
  bool HasTimes() const {
    return deadline_ != kNever || linger_end_ != kNever || batch_end_ != kNever;
  }
  void Close(int operation, int error, bool abort) {
    if (closed_) return;
    closed_ = true;
    --worker_.connections;
    if (transfer_) --worker_.transfers;
    worker_.timed.erase(this);
    asio::error_code ignored;
    if (abort) socket_.set_option(tcp::socket::linger(true, 0), ignored);
    socket_.close(ignored);
    ReleaseQueue();
    pending.store(0);
    // Closed by a public call inside a handler: the handler may still ask about this
    // connection, so the owner hears of it when the handler has returned.
    OutsideHandlers([self = shared_from_this(), operation, error] {
      self->TellClosed(operation, error);
    });
  }

  std::atomic<std::size_t> pending{0};  // queued bytes not yet handed to the kernel
  std::string local_address, remote_address;
  std::uint16_t local_port = 0, remote_port = 0;

 private:
  struct Outgoing {
    std::string bytes;                          // sent when `file` is null
    std::unique_ptr<platform::FileReader> file;
    std::int64_t offset;                        // bytes sent so far
    std::int64_t length;                        // file bytes to send in all
  };

  static void Describe(const tcp::endpoint& endpoint, std::string& address, std::uint16_t& port) {
    asio::ip::address ip = endpoint.address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    address = ip.is_v4() ? DottedQuad(ip.to_v4()) : ip.to_string();
    port = endpoint.port();
  }
  // The library's text goes through a formatted print; this runs twice per connection.
  static std::string DottedQuad(const asio::ip::address_v4& ip) {
    const asio::ip::address_v4::bytes_type bytes = ip.to_bytes();
    char text[16];  // "255.255.255.255" at most
    std::size_t used = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) text[used++] = '.';
      const unsigned value = bytes[i];
      if (value >= 100) text[used++] = static_cast<char>('0' + value / 100);
      if (value >= 10) text[used++] = static_cast<char>('0' + value / 10 % 10);
      text[used++] = static_cast<char>('0' + value % 10);
    }
    return std::string(text, used);
  }

  void Read() {
    if (closed_ || reading_ || peer_eof_) return;
    reading_ = true;
    if (!read_buffer_) read_buffer_.reset(new char[read_size_]);  // not zeroed: reads fill it
    if (first_read_) {
      // A request usually arrives with its connection: taken at once, its answer can leave
      // in this turn. Later reads go through the loop, so one busy sender cannot keep this
      // thread from its other connections.
      first_read_ = false;
      std::size_t n = 0;
      int error = 0;
      switch (platform::ReceiveNow(socket_.native_handle(), read_buffer_.get(), read_size_, n,
                                   error)) {
        case platform::ReceiveNowResult::kReceived:
          return OnRead({}, n);
        case platform::ReceiveNowResult::kEnded:
          return OnRead(asio::error::eof, 0);
        case platform::ReceiveNowResult::kFailed:
          return OnRead(asio::error_code(error, asio::error::get_system_category()), 0);
        default:
          break;
      }
    }
    socket_.async_read_some(asio::buffer(read_buffer_.get(), read_size_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              self->OnRead(ec, n);
                            });
  }
  void OnRead(const asio::error_code& ec, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec == asio::error::eof) {
      peer_eof_ = true;
      return Finish();
    }
    if (ec) return Close(TcpServer::kOpReceive, ec.value(), true);
    expected_ -= std::min<std::int64_t>(expected_, static_cast<std::int64_t>(n));
    // Bytes after a close request are dropped: a connection carries one request.
    if (!close_requested_) {
      if (auto handler = core_.Load(core_.on_receive)) {
        CallUser([&] { (*handler)(core_.owner, id_, std::string_view(read_buffer_.get(), n)); });
      }
    }
    if (input_complete_.load(std::memory_order_relaxed)) {
      read_buffer_.reset();  // the request is whole: no read is needed, nor its buffer
      return;
    }
    if (n == read_size_ && read_size_ < kMaxReadSize) {
      read_size_ = std::min(read_size_ * 4, kMaxReadSize);
      read_buffer_.reset();
    }
    CountAsTransfer();  // its request goes on beyond one read
    AdjustLowWater();
    Read();  // only now: a slow handler slows the sender down
  }

  auto WrittenHandler() {
    return [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
      self->OnWritten(ec, n);
    };
  }
  void WriteNext() {
    if (closed_ || writing_) return;
    if (queue_.empty()) return Finish();
    Outgoing& item = queue_.front();
    if (item.file && platform::FileReader::CanSendToSocket()) return SendFileDirect();
    if (!item.file) {
      const asio::const_buffer rest = asio::buffer(item.bytes) + static_cast<std::size_t>(item.offset);
      // The last bytes before an immediate close: held back until the close, they leave
      // with the FIN in one segment, a packet and a wake-up of the client fewer.
      const bool last =
          close_follows_ && queue_.size() == 1 && input_complete_.load(std::memory_order_relaxed);
      // Sent here and now where the buffer has room: a send through the event loop would
      // complete only on its next turn, and the answer's close (and with it, after a held
      // back last piece, the answer itself) would wait behind other connections' events.
      std::size_t sent = 0;
      int error = 0;
      switch (platform::SendNow(socket_.native_handle(), static_cast<const char*>(rest.data()),
                                rest.size(), last, sent, error)) {
        case platform::SendNowResult::kSent:
          return AfterSent(sent);
        case platform::SendNowResult::kFailed:
          return Close(TcpServer::kOpSend, error, true);
        default:
          break;
      }
      writing_ = true;
      if (last) {
        socket_.async_send(rest, platform::SendFlagMoreFollows(), WrittenHandler());
      } else {
        asio::async_write(socket_, rest, WrittenHandler());
      }
      return;
    }
    if (!piece_) piece_.reset(new char[kFilePieceSize]);
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(item.length - item.offset, kFilePieceSize));
    const std::int64_t got = item.file->ReadAt(item.offset, piece_.get(), want);
    // The promised length cannot be kept: a short body must not look complete.
    if (got <= 0) {
      return Close(TcpServer::kOpSend, std::make_error_code(std::errc::io_error).value(), true);
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(piece_.get(), static_cast<std::size_t>(got)),
                      WrittenHandler());
  }
  void OnWritten(const asio::error_code& ec, std::size_t n) {
    writing_ = false;
    if (closed_) return ReleaseQueue();
    if (ec) return Close(TcpServer::kOpSend, ec.value(), true);
    AfterSent(n);
  }
  // `n` bytes of the front item have reached the kernel.
  void AfterSent(std::size_t n) {
    Unpend(n);
    NoteSendProgress();
    Outgoing& item = queue_.front();
    item.offset += static_cast<std::int64_t>(n);
    const auto size = item.file ? item.length : static_cast<std::int64_t>(item.bytes.size());
    if (item.offset >= size) queue_.pop_front();
    if (queue_.empty()) piece_.reset();
    WriteNext();
  }

  // The file item at the front goes from the page cache to the socket with no copy through
  // our memory; a full socket buffer waits for room.
  void SendFileDirect() {
    Outgoing& item = queue_.front();
    asio::error_code ignored;  // a blocking socket still sends, only less politely
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ignored);  // once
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
                             [self = shared_from_this()](const asio::error_code& e) {
                               self->OnWritable(e);
                             });
          return;
        default:  // the promised length cannot be kept: a short body must not look complete
          return Close(TcpServer::kOpSend, std::make_error_code(std::errc::io_error).value(), true);
      }
    }
    writing_ = true;  // a turn used up: other connections of this thread go first
    asio::post(executor_, [self = shared_from_this()] { self->OnWritable({}); });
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
    if (input_complete_.load(std::memory_order_relaxed)) return Close(TcpServer::kOpClose, 0, false);
    send_shut_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_end_ = Clock::now() + kLingerTime;
    Watch();
    Read();
  }

  void Watch() {
    // `timed` holds plain pointers, which Close takes out: a closed connection must stay out.
    if (closed_ || !HasTimes()) return;
    worker_.timed.insert(this);
    WatchDeadlines(worker_);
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

  // Only this worker lowers the count, so the check and the subtraction cannot race.
  void Unpend(std::size_t n) { pending.fetch_sub(std::min(n, pending.load())); }

  void TellClosed(int operation, int error) {
    told_closed_ = true;
    core_.Forget(id_);
    RunAfterClose();
    if (auto handler = core_.Load(core_.on_close)) {
      CallUser([&] { (*handler)(core_.owner, id_, operation, error); });
    }
  }
  void RunAfterClose() {
    std::vector<TcpServer::AfterClose> callbacks = std::move(after_close_);
    after_close_.clear();
    CallUser([&] {
      for (auto& callback : callbacks) callback();
    });
  }
  // Owner's code that must not run inside one of its own handlers, which may hold the locks
  // it takes: at once when none is running on this thread, else when they have returned.
  template <class Work>
  void OutsideHandlers(Work work) {
    if (worker_.user_code_depth == 0) return work();
    asio::post(executor_, std::move(work));
  }
  // A batch is asked for only while a whole one is still due: the last bytes must wake the
  // read however few they are.
  void AdjustLowWater() {
    if (closed_) return;  // a handler may have closed it
    const bool batch = batches_work_ && expected_ >= static_cast<std::int64_t>(kReceiveBatch);
    SetLowWater(batch ? kReceiveBatch : 1);
  }
  void SetLowWater(std::size_t bytes) {
    if (bytes != low_water_) {
      if (platform::SetReceiveLowWater(socket_.native_handle(), bytes)) {
        low_water_ = bytes;
      } else {
        batches_work_ = false;  // not on this system
      }
    }
    // Most reads neither await a batch nor did: no clock, no deadline list.
    if (low_water_ == 1 && batch_end_ == kNever) return;
    batch_end_ = low_water_ > 1 ? Clock::now() + kBatchWait : kNever;
    Watch();
  }
  // A connection that streams a body keeps its thread busy for long; one that asks for a
  // page is gone within the turn it arrived in.
  void CountAsTransfer() {
    if (transfer_) return;
    transfer_ = true;
    ++worker_.transfers;
  }
  template <class Call>
  void CallUser(const Call& call) {
    ++worker_.user_code_depth;
    call();
    --worker_.user_code_depth;
  }

  ServerCore& core_;
  const ConnectionId id_;
  Worker& worker_;
  const Executor executor_;
  tcp::socket socket_;
  Clock::time_point deadline_ = kNever;    // the owner's SetDeadline: a forced close
  Clock::time_point linger_end_ = kNever;  // bounds the wait for the peer's end after our FIN
  std::unique_ptr<char[]> read_buffer_;
  std::size_t read_size_ = kFirstReadSize;
  std::unique_ptr<char[]> piece_;  // one file piece in flight; freed when the queue empties
  std::deque<Outgoing> queue_;
  std::vector<TcpServer::AfterClose> after_close_;
  bool reading_ = false, writing_ = false;
  bool close_requested_ = false;  // close once the queue is empty
  bool send_shut_ = false;        // our FIN is out; lingering for the peer's
  bool peer_eof_ = false;
  bool close_follows_ = false;     // the bytes being queued are the last: a close follows
  std::atomic<bool> input_complete_{false};  // nothing more is due from the peer: no lingering
  bool closed_ = false;           // socket closed
  bool told_closed_ = false;      // the owner was told and the after-close callbacks ran
  bool begun_ = false;            // the owner was told of the connection
  bool first_read_ = true;        // no read was tried yet
  bool transfer_ = false;         // counted in worker_.transfers
  std::int64_t expected_ = 0;     // bytes the peer is still known to send (ExpectBytes)
  std::size_t low_water_ = 1;     // the socket's receive low-water mark
  Clock::time_point batch_end_ = kNever;  // while a batch is awaited: when to stop waiting
  bool batches_work_ = true;      // false where the system has no low-water mark
};

// A public call's work for a connection: done at once when the call comes from its own
// worker (a handler asking for a send is answered in the same turn, not the next), else
// queued to that worker.
template <class Work>
void RunFor(const std::shared_ptr<Connection>& connection, Work work) {
  if (connection->CanRunHere()) return work();
  asio::post(connection->executor(), std::move(work));
}

// Arms the worker's deadline check unless it is armed; it re-arms itself while any of the
// worker's connections has a time to keep.
void WatchDeadlines(Worker& worker) {
  if (worker.checking) return;
  worker.checking = true;
  worker.deadline_check.expires_after(kDeadlineCheckPeriod);
  worker.deadline_check.async_wait([&worker](const asio::error_code& ec) {
    worker.checking = false;
    if (ec) return;  // stopping
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Connection>> due;
    for (auto it = worker.timed.begin(); it != worker.timed.end();) {
      Connection* connection = *it;
      if (!connection->HasTimes()) {
        it = worker.timed.erase(it);
        continue;
      }
      if (connection->IsDue(now)) due.push_back(connection->shared_from_this());
      ++it;
    }
    for (auto& connection : due) connection->CheckTime(now);  // may leave `timed`
    if (!worker.timed.empty()) WatchDeadlines(worker);
  });
}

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
    // Accepted sockets inherit these from the listener: no calls per connection, and the
    // buffers are there early enough to size the window scale.
    ApplyBufferSize(acceptor);
    acceptor.set_option(tcp::no_delay(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) listening_port = acceptor.local_endpoint(ec).port();
    if (ec) {
      acceptor.close(ec);
      return false;
    }
    return true;
  }

  void ApplyBufferSize(tcp::acceptor& socket) {
    const std::uint32_t bytes = core.buffer_size.load();
    if (bytes < kMinSocketBuffer) return;  // keep the system's own, larger default
    const int size = static_cast<int>(std::min<std::uint32_t>(bytes, kMaxSocketBuffer));
    asio::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(size), ignored);
    socket.set_option(asio::socket_base::receive_buffer_size(size), ignored);
  }

  // The listener's own worker takes new connections until it carries a transfer: short
  // requests then never wake a second thread (on two cores that cost a third of the page
  // rate at 4 clients, a fifth at 64). Beyond that, the worker with the fewest transfers,
  // then the fewest connections, so several uploads and downloads spread over the cores.
  Worker& PickWorker() {
    Worker* best = workers.front().get();
    if (best->transfers.load() < kTransfersBeforeSpreading) return *best;
    for (std::size_t i = 1; i < active_workers; ++i) {
      Worker& other = *workers[i];
      const std::size_t transfers = other.transfers.load(), fewest = best->transfers.load();
      if (transfers < fewest ||
          (transfers == fewest && other.connections.load() < best->connections.load())) {
        best = &other;
      }
    }
    return *best;
  }

  // Runs on the first worker, as does everything of the listener.
  void Accept() {
    Worker& worker = PickWorker();
    acceptor.async_accept(worker.io, accepted_from,
                          [this, &worker](const asio::error_code& ec, tcp::socket socket) {
                            OnAccept(ec, worker, std::move(socket));
                          });
  }

  void OnAccept(const asio::error_code& ec, Worker& worker, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      Admit(worker, std::move(socket));
      return Accept();
    }
    if (ec == asio::error::connection_aborted) return Accept();  // the client gave up first
    accept_retry.expires_after(kAcceptRetryDelay);
    accept_retry.async_wait([this](const asio::error_code& e) {
      if (!e && acceptor.is_open()) Accept();
    });
  }

  void Admit(Worker& worker, tcp::socket socket) {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      if (!core.accepting || core.connections.size() >= core.max_connections.load()) {
        asio::error_code ignored;
        socket.close(ignored);  // over the cap, or stopping: no ID, no handlers
        return;
      }
      do {
        ++core.last_id;
      } while (core.last_id == 0 || core.connections.count(core.last_id) != 0);
      connection = std::make_shared<Connection>(core, core.last_id, worker, std::move(socket),
                                                accepted_from);
      core.connections.emplace(core.last_id, connection);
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

  void StartWorkers(unsigned count) {
    while (workers.size() < count) workers.push_back(std::make_unique<Worker>());
    active_workers = count;
    for (unsigned i = 0; i < count; ++i) {
      Worker& worker = *workers[i];
      worker.work.emplace(worker.io.get_executor());
      worker.thread = std::thread([&worker] { RunWorker(worker.io); });
    }
    asio::post(workers.front()->io, [this] { Accept(); });
  }

  void Stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      core.accepting = false;
      for (auto& entry : core.connections) open.push_back(entry.second);
    }
    asio::post(workers.front()->io, [this] {
      asio::error_code ignored;
      acceptor.close(ignored);
      accept_retry.cancel();
    });
    for (auto& connection : open) {
      asio::post(connection->executor(), [connection] {
        connection->Close(kOpClose, ErrorNumber(asio::error::connection_aborted), true);
      });
    }
    for (std::size_t i = 0; i < active_workers; ++i) {
      Worker& worker = *workers[i];
      asio::post(worker.io, [&worker] { worker.deadline_check.cancel(); });
    }
    // run() returns in each worker once every socket and timer of it has finished.
    for (std::size_t i = 0; i < active_workers; ++i) workers[i]->work.reset();
    for (std::size_t i = 0; i < active_workers; ++i) {
      workers[i]->thread.join();
      workers[i]->io.restart();
    }
    active_workers = 0;
  }

  ServerCore core;
  // Workers are made on demand and kept across restarts; the first one holds the listener.
  std::vector<std::unique_ptr<Worker>> workers = MakeFirstWorker();
  std::size_t active_workers = 0;  // the workers started by the last Start
  tcp::acceptor acceptor{workers.front()->io};
  tcp::endpoint accepted_from;     // filled by the accept in flight
  asio::steady_timer accept_retry{workers.front()->io};
  std::mutex lifecycle_mutex;       // serialises Start and Stop
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> listening_port{0};
  std::atomic<unsigned> worker_count{0};

 private:
  static std::vector<std::unique_ptr<Worker>> MakeFirstWorker() {
    std::vector<std::unique_ptr<Worker>> list;
    list.push_back(std::make_unique<Worker>());
    return list;
  }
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
  unsigned count = impl_->worker_count.load();
  if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
  impl_->StartWorkers(count);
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
  auto connection = impl_->core.Find(id);
  if (!connection || length < 0) return false;
  auto file = std::make_unique<platform::FileReader>();
  if (!file->Open(path)) return false;
  connection->pending += head.size() + static_cast<std::size_t>(length);
  RunFor(connection, [connection, head = std::move(head), file = std::move(file), length,
                      after_close = std::move(after_close)]() mutable {
    connection->Queue(std::move(head));
    connection->QueueFile(std::move(file), length);
    connection->CloseAfterSending(std::move(after_close));
  });
  return true;
}

bool TcpServer::SendFileAndClose(ConnectionId id,
                                 const std::function<std::string(std::int64_t)>& head_for,
                                 const std::string& path, AfterClose after_close) {
  auto connection = impl_->core.Find(id);
  if (!connection) return false;
  auto file = std::make_unique<platform::FileReader>();
  if (!file->Open(path)) return false;
  std::int64_t length = file->Size();
  if (length < 0) return false;
  std::string head = head_for(length);
  connection->pending += head.size() + static_cast<std::size_t>(length);
  RunFor(connection, [connection, head = std::move(head), file = std::move(file), length,
                      after_close = std::move(after_close)]() mutable {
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

}  // namespace server
