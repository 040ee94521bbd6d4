#include "http/send_response.hpp"

#include "http/pages.hpp"
#include "http/password_lockout.hpp"
#include "http/response_writer.hpp"
#include "support/shared_state.hpp"

namespace http {

void SendToConnection(net::TcpServer& server, net::ConnectionId id, std::string bytes,
                      std::function<void()> after_close) {
  server.SendAndClose(id, std::move(bytes), std::move(after_close));
}

void SendPage(const http::Request& request, std::string_view body) {
  SendToConnection(request.server, request.id, BuildResponse(body));
}

void SendPasswordPage(const http::Request& request) {
  SendPage(request, PasswordPage());
}

bool GateRefuses(const http::Request& request) {
  const std::string& password = support::Shared.access_password;
  if (password.empty()) return false;
  // An address locked out by wrong passwords gets the password page even with the right
  // cookie: otherwise the cookie would be a way to go on guessing.
  const std::string remote = http::RemoteAddressOf(request.server, request.id);
  if (!PasswordTriesAllowed(remote)) return true;
  if (!NeedsPassword(request.text, password)) return false;
  const std::string_view cookie = CookieValue(request.text);
  if (!cookie.empty()) NoteWrongCookie(remote, cookie);  // no cookie is a first visit, no guess
  return true;
}

}  // namespace http
