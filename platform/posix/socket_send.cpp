/*
 * Makes one non-blocking send on a socket and reports sent, would block or failed, keeping errno
 * on failure and retrying up to 100 times when a signal interrupts the call.
 */
#include "platform/socket_send.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

SendNowResult SendNow(std::uintptr_t socket, const char* data, std::size_t size, bool last,
                      std::size_t& sent, int& error) {
  sent = 0;
  error = 0;
  int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
#ifdef MSG_MORE
  if (last) flags |= MSG_MORE;
#else
  (void)last;
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, flags);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      // Zero bytes accepted counts as would block.
      return n > 0 ? SendNowResult::kSent : SendNowResult::kWouldBlock;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendNowResult::kWouldBlock;
    if (errno != EINTR) break;
  }
  // The errno of the failing send, or EINTR after 100 interrupted tries.
  error = errno;
  return SendNowResult::kFailed;
}

}  // namespace platform
