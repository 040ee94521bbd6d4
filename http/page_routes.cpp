/*
 * Answers the upload page, the success pages and the password form. The upload page is rebuilt on
 * each request from the shared upload packet count. The gated routes send the password page
 * instead when the gate refuses.
 */
#include "http/page_routes.hpp"

#include "http/pages.hpp"
#include "http/password_lockout.hpp"
#include "http/send_response.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"
#include "support/text_search.hpp"

namespace http {
namespace {

std::string CurrentUploadPage() {
  // Reads the atomic counter at call time, so each answer shows the count as of that request.
  return BuildUploadPage(support::Shared.upload_packet_count.load());
}

http::RouteOutcome Answered() { return http::RouteOutcome::kAnswered; }

}  // namespace

http::RouteOutcome RootRoute(const http::Request& request) {
  if (GateRefuses(request)) {
    SendPasswordPage(request);
    return Answered();
  }
  SendPage(request, CurrentUploadPage());
  support::Shared.responded_flag = 1;
  return Answered();
}

http::RouteOutcome IconRoute(const http::Request& request) {
  if (GateRefuses(request)) {
    SendPasswordPage(request);
    return Answered();
  }
  // The page's bytes alone, with no status line and no header.
  SendToConnection(request.server, request.id, CurrentUploadPage());
  support::Shared.responded_flag = 1;
  return Answered();
}

// Answers without consulting the gate, as BatchFinishedRoute does too.
http::RouteOutcome SuccessRoute(const http::Request& request) {
  SendPage(request, SuccessPage());
  support::Shared.responded_flag = 1;
  return Answered();
}

http::RouteOutcome BatchFinishedRoute(const http::Request& request) {
  SendPage(request, SuccessPage());
  support::Shared.responded_flag = 1;
  support::AppendLog("客户端文件暂时传送完毕\r\n");
  return Answered();
}

http::RouteOutcome PasswordRoute(const http::Request& request) {
  std::string remote = http::RemoteAddressOf(request.server, request.id);
  // The value runs from the first "password=" in the request text up to " HTTP/1.1".
  std::string value = support::TextBetween(request.text, "password=", " HTTP/1.1");
  // The tries check runs first and short-circuits, so once it refuses, the value is not compared
  // at all. Either failure is recorded, and the connection is dropped with no page sent.
  if (!PasswordTriesAllowed(remote) || !PasswordMatches(value, support::Shared.access_password)) {
    NoteWrongPassword(remote, value);
    request.server.Disconnect(request.id, true);
    return Answered();
  }
  SendPage(request, CurrentUploadPage());
  support::Shared.responded_flag = 1;
  return Answered();
}

}  // namespace http
