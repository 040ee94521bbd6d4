#include "net/connection.hpp"

#include <algorithm>
#include <utility>

#include "platform/socket_now.hpp"
#include "platform/socket_options.hpp"

namespace net {
namespace {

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
// After our FIN we read on until the peer closes: closing with unread request bytes would
// send a reset, and a reset can make the client drop the response it has not read yet.
constexpr auto kLingerTime = std::chrono::seconds(5);

// The library's text goes through a formatted print; this runs twice per connection.
std::string DottedQuad(const asio::ip::address_v4& ip) {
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

void Describe(const tcp::endpoint& endpoint, std::string& address, std::uint16_t& port) {
  asio::ip::address ip = endpoint.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  address = ip.is_v4() ? DottedQuad(ip.to_v4()) : ip.to_string();
  port = endpoint.port();
}

}  // namespace

TcpConnection::TcpConnection(ServerCore& core, ConnectionId id, Worker& worker,
                             tcp::socket socket, const tcp::endpoint& remote)
    : core_(core), id_(id), worker_(worker), executor_(worker.io.get_executor()),
      socket_(std::move(socket)), read_size_(kFirstReadSize) {
  asio::error_code ec;
  Describe(socket_.local_endpoint(ec), local_address, local_port);
  Describe(remote, remote_address, remote_port);  // from accept itself: no extra call
  ++worker_.connections;
}

void TcpConnection::Begin() {
  begun_ = true;
  if (auto handler = core_.Load(core_.on_accept)) CallUser([&] { (*handler)(core_.owner, id_); });
  Read();
}

void TcpConnection::CloseAfterSending(AfterClose after_close) {
  if (after_close) after_close_.push_back(std::move(after_close));
  if (closed_) {
    // Else the TellClosed still to come runs it.
    if (told_closed_) OutsideHandlers([self = shared_from_this()] { self->RunAfterClose(); });
    return;
  }
  close_requested_ = true;
  Finish();
}

void TcpConnection::ExpectBytes(std::int64_t bytes) {
  expected_ = bytes > 0 ? bytes : 0;
  AdjustLowWater();
}

void TcpConnection::SetDeadline(std::uint32_t milliseconds) {
  if (closed_) return;
  deadline_ = milliseconds == 0 ? kNever : Clock::now() + std::chrono::milliseconds(milliseconds);
  Watch();
}

void TcpConnection::CheckTime(Clock::time_point now) {
  if (low_water_ > 1 && (now >= batch_end_ || now >= deadline_)) {
    // The bytes held for a batch go to the read at once (it asks for the next batch), and
    // an expired deadline is judged at the next check, by what they were.
    return SetLowWater(1);
  }
  if (now >= deadline_) return Close(kOpClose, ErrorNumber(asio::error::timed_out), true);
  if (now >= linger_end_) return Close(kOpClose, 0, false);
}

bool TcpConnection::IsDue(Clock::time_point now) const {
  return now >= deadline_ || now >= linger_end_ || now >= batch_end_;
}

bool TcpConnection::HasTimes() const {
  return deadline_ != kNever || linger_end_ != kNever || batch_end_ != kNever;
}

void TcpConnection::Close(int operation, int error, bool abort) {
  if (closed_) return;
  closed_ = true;
  --worker_.connections;
  if (transfer_) --worker_.transfers;
  worker_.timed.erase(this);
  asio::error_code ignored;
  if (abort) socket_.set_option(tcp::socket::linger(true, 0), ignored);
  socket_.close(ignored);
  queue_.Release(writing_);
  pending.store(0);
  // Closed by a public call inside a handler: the handler may still ask about this
  // connection, so the owner hears of it when the handler has returned.
  OutsideHandlers([self = shared_from_this(), operation, error] {
    self->TellClosed(operation, error);
  });
}

void TcpConnection::Read() {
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

void TcpConnection::OnRead(const asio::error_code& ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec == asio::error::eof) {
    peer_eof_ = true;
    return Finish();
  }
  if (ec) return Close(kOpReceive, ec.value(), true);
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

// A batch is asked for only while a whole one is still due: the last bytes must wake the
// read however few they are.
void TcpConnection::AdjustLowWater() {
  if (closed_) return;  // a handler may have closed it
  const bool batch = batches_work_ && expected_ >= static_cast<std::int64_t>(kReceiveBatch);
  SetLowWater(batch ? kReceiveBatch : 1);
}

void TcpConnection::SetLowWater(std::size_t bytes) {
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
void TcpConnection::CountAsTransfer() {
  if (transfer_) return;
  transfer_ = true;
  ++worker_.transfers;
}

// Ends the connection once nothing is left to send and an end is due.
void TcpConnection::Finish() {
  if (closed_ || writing_ || !queue_.Empty()) return;
  if (peer_eof_) return Close(kOpClose, 0, false);
  if (!close_requested_ || send_shut_) return;
  if (input_complete_.load(std::memory_order_relaxed)) return Close(kOpClose, 0, false);
  send_shut_ = true;
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  linger_end_ = Clock::now() + kLingerTime;
  Watch();
  Read();
}

void TcpConnection::Watch() {
  // `timed` holds plain pointers, which Close takes out: a closed connection must stay out.
  if (closed_ || !HasTimes()) return;
  worker_.timed.insert(this);
  WatchDeadlines(worker_);
}

void TcpConnection::TellClosed(int operation, int error) {
  told_closed_ = true;
  core_.Forget(id_);
  RunAfterClose();
  if (auto handler = core_.Load(core_.on_close)) {
    CallUser([&] { (*handler)(core_.owner, id_, operation, error); });
  }
}

void TcpConnection::RunAfterClose() {
  std::vector<AfterClose> callbacks = std::move(after_close_);
  after_close_.clear();
  CallUser([&] {
    for (auto& callback : callbacks) callback();
  });
}

}  // namespace net
