// The connection's sending. Byte strings go straight from the queue; file ranges go from the
// page cache to the socket where the system can do that, else piece by piece through our
// memory; a repeated block goes stretch by stretch from its one copy.
#include "net/connection.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/socket_now.hpp"
#include "platform/socket_options.hpp"

namespace net {
namespace {

// Where the kernel sends file pages itself: the most asked of it at once (asks of 16 MiB
// ran at about 70% of the speed of 256 KiB asks over loopback, the reader falling behind),
// and the sends one turn of a connection makes before it lets other connections run.
constexpr std::size_t kDirectSendPiece = 256 * 1024;
constexpr int kDirectSendsPerTurn = 8;

// The promised length cannot be kept: a short body must not look complete.
int ShortFileError() { return std::make_error_code(std::errc::io_error).value(); }

}  // namespace

void TcpConnection::Queue(std::string bytes) {
  if (bytes.empty()) return;
  if (closed_ || send_shut_) return Unpend(bytes.size());
  queue_.PushBytes(std::move(bytes));
  NoteSendProgress();
  WriteNext();
}

void TcpConnection::QueueLast(std::string bytes) {
  close_follows_ = true;
  Queue(std::move(bytes));
}

void TcpConnection::QueueFile(std::unique_ptr<platform::FileReader> file, std::int64_t from,
                              std::int64_t length) {
  if (length <= 0) return;
  if (closed_ || send_shut_) return Unpend(static_cast<std::size_t>(length));
  CountAsTransfer();
  queue_.PushFile(std::move(file), from, length);
  NoteSendProgress();
  WriteNext();
}

void TcpConnection::QueueRepeated(std::shared_ptr<const std::string> pattern, std::int64_t length) {
  if (length <= 0 || !pattern || pattern->empty()) return;
  if (closed_ || send_shut_) return Unpend(static_cast<std::size_t>(length));
  CountAsTransfer();
  queue_.PushRepeated(std::move(pattern), length);
  NoteSendProgress();
  WriteNext();
}

auto TcpConnection::WrittenHandler() {
  return [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
    self->OnWritten(ec, n);
  };
}

void TcpConnection::WriteNext() {
  if (closed_ || writing_) return;
  if (queue_.Empty()) return Finish();
  Outgoing& item = queue_.Front();
  if (item.pattern) return SendPatternPiece(item);
  if (!item.file) return SendBytes(item);
  if (platform::FileReader::CanSendToSocket()) return SendFileDirect(item);
  SendFilePiece(item);
}

void TcpConnection::SendBytes(const Outgoing& item) {
  const asio::const_buffer rest = asio::buffer(item.bytes) + static_cast<std::size_t>(item.offset);
  // The last bytes before an immediate close: held back until the close, they leave
  // with the FIN in one segment, a packet and a wake-up of the client fewer.
  const bool last =
      close_follows_ && queue_.Size() == 1 && input_complete_.load(std::memory_order_relaxed);
  if (SendBytesNow(rest, last)) return;
  writing_ = true;
  if (last) {
    socket_.async_send(rest, platform::SendFlagMoreFollows(), WrittenHandler());
  } else {
    asio::async_write(socket_, rest, WrittenHandler());
  }
}

// Sent here and now where the buffer has room: a send through the event loop would
// complete only on its next turn, and the answer's close (and with it, after a held
// back last piece, the answer itself) would wait behind other connections' events.
// False when the buffer is full and the send must wait for room.
bool TcpConnection::SendBytesNow(asio::const_buffer rest, bool last) {
  std::size_t sent = 0;
  int error = 0;
  switch (platform::SendNow(socket_.native_handle(), static_cast<const char*>(rest.data()),
                            rest.size(), last, sent, error)) {
    case platform::SendNowResult::kSent:
      AfterSent(sent);
      return true;
    case platform::SendNowResult::kFailed:
      Close(kOpSend, error, true);
      return true;
    default:
      return false;
  }
}

// The next stretch of a repeated pattern, written straight from the shared block: memory
// does not grow with the length, and nothing is read from anywhere.
void TcpConnection::SendPatternPiece(Outgoing& item) {
  const std::string& pattern = *item.pattern;
  const auto at = static_cast<std::size_t>(item.offset % static_cast<std::int64_t>(pattern.size()));
  const auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(item.length - item.offset, static_cast<std::int64_t>(pattern.size() - at)));
  writing_ = true;
  asio::async_write(socket_, asio::buffer(pattern.data() + at, want), WrittenHandler());
}

// One piece of the file at the front is read into our memory and written from there.
void TcpConnection::SendFilePiece(Outgoing& item) {
  char* piece = queue_.Piece();
  const auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(item.length - item.offset, kFilePieceSize));
  const std::int64_t got = item.file->ReadAt(item.from + item.offset, piece, want);
  if (got <= 0) return Close(kOpSend, ShortFileError(), true);
  writing_ = true;
  asio::async_write(socket_, asio::buffer(piece, static_cast<std::size_t>(got)),
                    WrittenHandler());
}

// The file item at the front goes from the page cache to the socket with no copy through
// our memory; a full socket buffer waits for room.
void TcpConnection::SendFileDirect(Outgoing& item) {
  asio::error_code ignored;  // a blocking socket still sends, only less politely
  if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ignored);  // once
  for (int round = 0; round < kDirectSendsPerTurn; ++round) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(item.length - item.offset, kDirectSendPiece));
    std::size_t sent = 0;
    switch (item.file->SendTo(socket_.native_handle(), item.from + item.offset, want, sent)) {
      case platform::FileReader::SendResult::kSent:
        Unpend(sent);
        NoteSendProgress();
        if (queue_.Advance(sent)) return WriteNext();
        continue;
      case platform::FileReader::SendResult::kWouldBlock:
        writing_ = true;
        socket_.async_wait(tcp::socket::wait_write,
                           [self = shared_from_this()](const asio::error_code& e) {
                             self->OnWritable(e);
                           });
        return;
      default:
        return Close(kOpSend, ShortFileError(), true);
    }
  }
  writing_ = true;  // a turn used up: other connections of this thread go first
  asio::post(executor_, [self = shared_from_this()] { self->OnWritable({}); });
}

void TcpConnection::OnWritten(const asio::error_code& ec, std::size_t n) {
  writing_ = false;
  if (closed_) return queue_.Release(false);
  if (ec) return Close(kOpSend, ec.value(), true);
  AfterSent(n);
}

void TcpConnection::OnWritable(const asio::error_code& ec) {
  writing_ = false;
  if (closed_) return queue_.Release(false);
  if (ec) return Close(kOpSend, ec.value(), true);
  WriteNext();
}

// `n` bytes of the front item have reached the kernel.
void TcpConnection::AfterSent(std::size_t n) {
  Unpend(n);
  NoteSendProgress();
  queue_.Advance(n);
  WriteNext();
}

}  // namespace net
