#include <winsock2.h>

#include "platform/socket_options.hpp"

namespace platform {

bool PrepareListenerAddress(std::uintptr_t native_socket) {
  // Windows' SO_REUSEADDR would let another program take the same port; claim it instead.
  const BOOL on = TRUE;
  return ::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0;
}

int SendFlagMoreFollows() { return 0; }

bool SetReceiveLowWater(std::uintptr_t, std::size_t) { return false; }

}  // namespace platform
