/*
 * Does one non-blocking send or receive on a socket and sorts the outcome into sent or received,
 * would block, ended or failed, keeping errno on failure. Both retry a call cut short by a signal,
 * at most kInterruptedRetries times.
 */
#include "platform/socket_now.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {
// After the last interrupted attempt the EINTR is reported as kFailed.
constexpr int kInterruptedRetries = 100;
}

SendNowResult SendNow(std::uintptr_t socket, const char* data, std::size_t size, bool last,
                      std::size_t& sent, int& error) {
  sent = 0;
  error = 0;
  // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode; MSG_NOSIGNAL turns a
  // write to a closed peer into EPIPE.
  int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
#ifdef MSG_MORE
  if (last) flags |= MSG_MORE;
#else
  (void)last;
#endif
  for (int attempt = 0; attempt < kInterruptedRetries; ++attempt) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, flags);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      // Zero bytes accepted is reported as would block, not sent.
      return n > 0 ? SendNowResult::kSent : SendNowResult::kWouldBlock;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendNowResult::kWouldBlock;
    if (errno != EINTR) break;
  }
  error = errno;
  return SendNowResult::kFailed;
}

ReceiveNowResult ReceiveNow(std::uintptr_t socket, char* buffer, std::size_t size,
                            std::size_t& received, int& error) {
  received = 0;
  error = 0;
  for (int attempt = 0; attempt < kInterruptedRetries; ++attempt) {
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return ReceiveNowResult::kReceived;
    }
    // recv returns 0 both at the peer's end of stream and for an empty buffer, so 0 means ended
    // only when `size` gave it room.
    if (n == 0) return size == 0 ? ReceiveNowResult::kWouldBlock : ReceiveNowResult::kEnded;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveNowResult::kWouldBlock;
    if (errno != EINTR) break;
  }
  error = errno;
  return ReceiveNowResult::kFailed;
}

}  // namespace platform
