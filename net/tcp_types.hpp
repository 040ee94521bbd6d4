#pragma once
// The types the TCP server's users and its own parts share, apart from the server itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace net {

class TcpServer;

/// Connection IDs count up from 1 for the life of a TcpServer.
using ConnectionId = std::uint32_t;

using AcceptHandler = std::function<void(TcpServer&, ConnectionId)>;
using ReceiveHandler = std::function<void(TcpServer&, ConnectionId, std::string_view data)>;
/// `error_code` 0 is a normal end (either side closed cleanly); otherwise `operation`
/// says what failed (see SocketOperation) and `error_code` is the system's number. Closes
/// we force (Disconnect with force, Stop) report kOpClose with the system's "connection
/// aborted" number, an expired deadline kOpClose with its "timed out" number. Called once
/// per accepted connection, after its socket is closed.
using CloseHandler = std::function<void(TcpServer&, ConnectionId, int operation, int error_code)>;
using AfterClose = std::function<void()>;

/// A body made while it is sent (a ZIP built from files, say): asked for the next bytes
/// whenever the socket has room, on the connection's worker thread, never at once with
/// itself. Fill writes between 1 and `size` bytes to `out` and returns how many; 0 or less
/// ends the connection with an error, so a body cut short never looks complete.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::int64_t Fill(char* out, std::size_t size) = 0;
};

enum SocketOperation { kOpUnknown = 0, kOpAccept = 1, kOpReceive = 3, kOpSend = 4, kOpClose = 5 };

}  // namespace net
