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

}  // namespace platform
