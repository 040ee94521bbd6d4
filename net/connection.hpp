#pragma once
// Private to net/: one accepted socket, its reads and their batching, its send queue, its
// deadlines and its close. Reads, deadlines and closing are in connection.cpp, the sending
// in send_queue.cpp.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/asio_types.hpp"
#include "net/send_queue.hpp"
#include "net/server_core.hpp"
#include "net/worker.hpp"

namespace net {

// Every member function except the constructor runs on its worker.
class TcpConnection final : public std::enable_shared_from_this<TcpConnection>, public Timed {
 public:
  TcpConnection(ServerCore& core, ConnectionId id, Worker& worker, tcp::socket socket,
                const tcp::endpoint& remote);

  const Executor& executor() const { return executor_; }
  // Whether a public call may act at once rather than queue behind the worker's events:
  // on the worker's own thread, once the owner has been told of the connection.
  bool CanRunHere() const { return executor_.running_in_this_thread() && begun_; }

  void Begin();
  void Queue(std::string bytes);
  // Queue for bytes a close follows at once.
  void QueueLast(std::string bytes);
  void QueueFile(std::unique_ptr<platform::FileReader> file, std::int64_t from,
                 std::int64_t length);
  void QueueRepeated(std::shared_ptr<const std::string> pattern, std::int64_t length);
  void CloseAfterSending(AfterClose after_close);
  // Any thread; the worker reads the flag in its later handlers.
  void SetInputComplete() { input_complete_.store(true, std::memory_order_relaxed); }
  void ExpectBytes(std::int64_t bytes);
  void SetDeadline(std::uint32_t milliseconds);
  void Close(int operation, int error, bool abort);

  // Timed, for the worker's deadline check.
  bool HasTimes() const override;
  bool IsDue(Clock::time_point now) const override;
  void CheckTime(Clock::time_point now) override;
  std::shared_ptr<Timed> Hold() override { return shared_from_this(); }

  std::atomic<std::size_t> pending{0};  // queued bytes not yet handed to the kernel
  std::string local_address, remote_address;
  std::uint16_t local_port = 0, remote_port = 0;

 private:
  // Reads (connection.cpp).
  void Read();
  void OnRead(const asio::error_code& ec, std::size_t n);
  void AdjustLowWater();
  void SetLowWater(std::size_t bytes);
  void CountAsTransfer();

  // Sending (send_queue.cpp).
  void WriteNext();
  void SendBytes(const Outgoing& item);
  bool SendBytesNow(asio::const_buffer rest, bool last);
  void SendPatternPiece(Outgoing& item);
  void SendFilePiece(Outgoing& item);
  void SendFileDirect(Outgoing& item);
  auto WrittenHandler();
  void OnWritten(const asio::error_code& ec, std::size_t n);
  void OnWritable(const asio::error_code& ec);
  void AfterSent(std::size_t n);
  // Moves the connection's deadline on while its bytes leave.
  void NoteSendProgress() { SetDeadline(core_.send_stall_ms.load()); }
  // Only this worker lowers the count, so the check and the subtraction cannot race.
  void Unpend(std::size_t n) { pending.fetch_sub(std::min(n, pending.load())); }

  // Ending (connection.cpp).
  void Finish();
  void Watch();
  void TellClosed(int operation, int error);
  void RunAfterClose();
  // Owner's code that must not run inside one of its own handlers, which may hold the locks
  // it takes: at once when none is running on this thread, else when they have returned.
  template <class Work>
  void OutsideHandlers(Work work) {
    if (worker_.user_code_depth == 0) return work();
    asio::post(executor_, std::move(work));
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
  std::size_t read_size_;
  SendQueue queue_;
  std::vector<AfterClose> after_close_;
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
void RunFor(const std::shared_ptr<TcpConnection>& connection, Work work) {
  if (connection->CanRunHere()) return work();
  asio::post(connection->executor(), std::move(work));
}

}  // namespace net
