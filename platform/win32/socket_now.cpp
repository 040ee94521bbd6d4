#include "platform/socket_now.hpp"

namespace platform {

// Asio drives Windows sockets through a completion port; a call beside it could block.
SendNowResult SendNow(std::uintptr_t, const char*, std::size_t, bool, std::size_t& sent,
                      int& error) {
  sent = 0;
  error = 0;
  return SendNowResult::kUnsupported;
}

ReceiveNowResult ReceiveNow(std::uintptr_t, char*, std::size_t, std::size_t& received,
                            int& error) {
  received = 0;
  error = 0;
  return ReceiveNowResult::kUnsupported;
}

}  // namespace platform
