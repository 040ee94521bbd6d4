#include "platform/socket_options.hpp"

#include <sys/socket.h>

namespace platform {

bool PrepareListenerAddress(std::uintptr_t native_socket) {
  // Lets a restarted server bind while connections of the last run sit in TIME_WAIT.
  const int on = 1;
  return ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on,
                      sizeof(on)) == 0;
}

int SendFlagMoreFollows() {
#ifdef MSG_MORE
  return MSG_MORE;
#else
  return 0;
#endif
}

bool SetReceiveLowWater(std::uintptr_t native_socket, std::size_t bytes) {
#ifdef __linux__
  // Linux wakes epoll by this mark and re-checks at once when it is lowered.
  const int mark = static_cast<int>(bytes < 1 ? 1 : bytes);
  return ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_RCVLOWAT, &mark,
                      sizeof(mark)) == 0;
#else
  (void)native_socket;
  (void)bytes;
  return false;  // elsewhere poll may ignore the mark, and a lowered one may not wake
#endif
}

}  // namespace platform
