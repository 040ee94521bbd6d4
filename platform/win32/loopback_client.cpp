#include "platform/loopback_client.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {
namespace {

// Partial sends loop until the whole request is out. Reading returns true only when the peer
// closes; an error or a timed-out recv returns false, with whatever arrived left in answer.
bool Exchange(SOCKET socket, std::uint16_t port, std::string_view request, std::string& answer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
  while (!request.empty()) {
    const int put = send(socket, request.data(), static_cast<int>(request.size()), 0);
    if (put <= 0) return false;
    request.remove_prefix(static_cast<std::size_t>(put));
  }
  char buffer[4096];
  for (;;) {
    const int got = recv(socket, buffer, sizeof(buffer), 0);
    if (got < 0) return false;
    if (got == 0) return true;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// Blocking calls with send and receive timeouts; a refused loopback connect fails at once.
bool ExchangeWithLoopback(std::uint16_t port, std::string_view request, std::string& answer,
                          int timeout_ms) {
  answer.clear();
  WSADATA data;
  // Winsock is started and cleaned up around each call, so callers need no setup of their own.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  bool ok = false;
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket != INVALID_SOCKET) {
    DWORD timeout = static_cast<DWORD>(timeout_ms);
    // Both timeouts bound each blocking send or recv, not the exchange as a whole.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    ok = Exchange(socket, port, request, answer);
    closesocket(socket);
  }
  WSACleanup();
  return ok;
}

}  // namespace platform
