#include "http/send_response.hpp"

#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "support/shared_state.hpp"

namespace http {

void SendToConnection(server::TcpServer& server, server::ConnectionId id, std::string bytes,
                      std::function<void()> after_close) {
  server.SendAndClose(id, std::move(bytes), std::move(after_close));
}

void SendPage(const server::Request& request, std::string_view body) {
  SendToConnection(request.server, request.id, BuildResponse(body));
}

void SendPasswordPage(const server::Request& request) {
  SendPage(request, PasswordPage());
}

bool GateRefuses(const server::Request& request) {
  return NeedsPassword(request.text, support::Shared.access_password);
}

}  // namespace http
