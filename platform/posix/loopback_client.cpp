#include "platform/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Truncation to milliseconds makes under 1 ms left count as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd item{fd, events, 0};
    const int ready = poll(&item, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    // errno is read only when poll returned -1; on EINTR the wait restarts with the time left
    // recomputed.
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool Exchange(int fd, std::uint16_t port, std::string_view request, std::string& answer,
              Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect normally returns EINPROGRESS; its completion shows up as the socket
  // becoming writable.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS) {
    return false;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  if (!WaitFor(fd, POLLOUT, deadline) ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return false;
  }
  while (!request.empty()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t put = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return false;
    request.remove_prefix(static_cast<std::size_t>(put));
  }
  char buffer[4096];
  for (;;) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return false;
    // The answer counts as complete only when the server closes; one that keeps the connection
    // open runs into the deadline and the call returns false.
    if (got == 0) return true;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool ExchangeWithLoopback(std::uint16_t port, std::string_view request, std::string& answer,
                          int timeout_ms) {
  // Cleared first so `answer` holds only this exchange's bytes.
  answer.clear();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = Exchange(fd, port, request, answer,
                           Clock::now() + std::chrono::milliseconds(timeout_ms));
  close(fd);
  return ok;
}

}  // namespace platform
