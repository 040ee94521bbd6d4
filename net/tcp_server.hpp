#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/tcp_types.hpp"

namespace net {

/// TCP server on standalone Asio: one listener on an address and port, a pool of worker
/// threads that call the handlers (several connections at once, one connection's events
/// never at once), and per-connection send queues. Asio stays inside net/'s .cpp files.
class TcpServer {
 public:
  using AcceptHandler = net::AcceptHandler;
  using ReceiveHandler = net::ReceiveHandler;
  using CloseHandler = net::CloseHandler;
  using AfterClose = net::AfterClose;
  using SocketOperation = net::SocketOperation;
  static constexpr SocketOperation kOpUnknown = net::kOpUnknown, kOpAccept = net::kOpAccept,
                                   kOpReceive = net::kOpReceive, kOpSend = net::kOpSend,
                                   kOpClose = net::kOpClose;

  TcpServer();
  ~TcpServer();  // stops the server
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Handlers may be set before or after Start; an unset handler is skipped.
  void SetAcceptHandler(AcceptHandler handler);
  void SetReceiveHandler(ReceiveHandler handler);
  void SetCloseHandler(CloseHandler handler);
  /// Kernel send and receive buffer size of every later connection. Sizes below 64 KiB keep
  /// the system's default: a tiny receive window stalls transfers.
  void SetSocketBufferSize(std::uint32_t bytes);
  /// Worker threads started by Start; 0 means one per core (at least 2).
  void SetWorkerCount(unsigned count);
  /// Connections beyond this many are closed at once after accept (default 1024); they get
  /// no ID and no handler calls.
  void SetMaxConnections(std::size_t count);
  /// A connection whose queued bytes make no progress for this long is closed by force
  /// (default five minutes): a client that asks for a large file and never reads it must
  /// not hold its connection for ever.
  void SetSendStallTimeout(std::uint32_t milliseconds);

  /// Listens on `address` ("0.0.0.0" for all) and `port` (0 picks a free one). False when
  /// the listener cannot be opened. Starting a running server does nothing and returns false.
  bool Start(const std::string& address, std::uint16_t port);
  /// The port listened on, or 0.
  std::uint16_t ListeningPort() const;
  /// Closes the listener and every connection and joins the workers. Idempotent; must not be
  /// called from a handler. The server can be started again afterwards.
  void Stop();
  bool IsRunning() const;

  /// Queues bytes on a connection. Thread safe; never blocks.
  bool Send(ConnectionId id, std::string bytes);
  /// Queues bytes, then closes the connection normally once every byte has left: our side
  /// ends its sending and the socket closes when the peer ends too (at most 5 s later). Bytes
  /// received after this call are dropped. `after_close` runs on a worker thread after the
  /// close (also when the peer went away or the server stops). Never blocks.
  bool SendAndClose(ConnectionId id, std::string bytes, AfterClose after_close = {});
  /// Sends `head`, then `length` bytes of the file at `path` (GBK) streamed from offset 0 in
  /// pieces with memory that does not grow with the file, then closes as SendAndClose does.
  /// False, with nothing queued, when the file cannot be opened. A file shorter than `length`
  /// ends the connection with an error rather than a normal close.
  bool SendFileAndClose(ConnectionId id, std::string head, const std::string& path,
                        std::int64_t length, AfterClose after_close = {});
  /// SendFileAndClose for the `length` bytes from position `offset` of the file (64-bit on
  /// every build: offsets past 4 GiB work). A file that ends before them ends the connection
  /// with an error.
  bool SendFileAndClose(ConnectionId id, std::string head, const std::string& path,
                        std::int64_t offset, std::int64_t length, AfterClose after_close = {});
  /// What SendFileAndClose sends of a file: the head, then `length` bytes from `offset`.
  struct FilePart {
    std::string head;
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };
  /// As above, with the head and the part chosen by `part_for` from the size of the file as
  /// opened: a file replaced between a look at its size and its open cannot give the head of
  /// one and the bytes of the other. `part_for` runs on the calling thread, before this returns.
  bool SendFileAndClose(ConnectionId id, const std::function<FilePart(std::int64_t size)>& part_for,
                        const std::string& path, AfterClose after_close = {});
  /// Sends `head`, then `length` bytes made by repeating `pattern` (which must not be empty),
  /// written from that one block as the socket takes them, then closes as SendAndClose
  /// does. For answers made in memory, of any length, that must not hold their length in
  /// memory. False when the connection is gone.
  bool SendRepeatedAndClose(ConnectionId id, std::string head,
                            std::shared_ptr<const std::string> pattern, std::int64_t length,
                            AfterClose after_close = {});
  /// Bytes queued and not yet handed to the network. False when the connection is gone.
  /// Sends progress on the connection's own handler sequence: a handler that waits for this
  /// to fall on its own connection waits for ever. Use SendAndClose there.
  bool GetPendingDataLength(ConnectionId id, std::size_t& pending);
  /// Normal (after queued bytes) or forced close. False when the connection is gone.
  bool Disconnect(ConnectionId id, bool force);
  /// The connection's local (server-side) address and port.
  bool GetLocalAddress(ConnectionId id, std::string& address, std::uint16_t& port);
  /// The client's address and port.
  bool GetRemoteAddress(ConnectionId id, std::string& address, std::uint16_t& port);
  std::vector<ConnectionId> GetAllConnectionIds();
  std::size_t ConnectionCount();
  /// Says the peer will send nothing more on this connection (its request is whole and
  /// announced no body). A close after sending then ends the socket at once, as soon as the
  /// bytes are out, instead of waiting for the peer's end: that wait only guards unread
  /// request bytes, whose arrival after a close would reset the connection. No more reads
  /// are made. Call it before the close is asked for, from the receive handler.
  void SetInputComplete(ConnectionId id);
  /// Says the peer is known to send at least `bytes` more (the rest of a body whose length
  /// its request announced), counted from the next read; call it from the receive handler.
  /// Reads may then wake once per batch of bytes instead of once per packet. What they pass
  /// on is unchanged, the last bytes due are passed on however few, and a deadline that
  /// expires first takes the bytes held for a batch, so a slow sender is judged by what it
  /// sent. 0 ends it.
  void ExpectBytes(ConnectionId id, std::int64_t bytes);
  /// Closes the connection by force unless the deadline is changed within `milliseconds`;
  /// 0 clears it.
  void SetDeadline(ConnectionId id, std::uint32_t milliseconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
