#include "platform/socket_send.hpp"

namespace platform {

// Asio drives Windows sockets through a completion port; a send beside it could block.
SendNowResult SendNow(std::uintptr_t, const char*, std::size_t, bool, std::size_t& sent,
                      int& error) {
  sent = 0;
  error = 0;
  return SendNowResult::kUnsupported;
}

}  // namespace platform
