#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace http {

/// Sends `bytes` and closes the connection once they have left; never blocks the worker.
/// `after_close` runs once the connection is closed.
void SendToConnection(net::TcpServer& server, net::ConnectionId id, std::string bytes,
                      std::function<void()> after_close = {});

/// `body` behind the header block, as one complete response that closes the connection.
void SendPage(const http::Request& request, std::string_view body);

/// The password page as one complete response.
void SendPasswordPage(const http::Request& request);

/// True when the access password is set and the request does not carry it in its cookie.
bool GateRefuses(const http::Request& request);

}  // namespace http
