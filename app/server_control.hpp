#pragma once
#include <cstdint>

#include "net/tcp_server.hpp"

namespace app {

/// Socket buffer of every server: the startup size, also after restarts, so uploads keep
/// their speed after a restart.
constexpr std::uint32_t kSocketBufferSize = 1048576;

/// ServerObject: the one TcpServer of the run. Created at startup, never destroyed before exit.
net::TcpServer& ServerObject();

/// Installs the handlers, sets the buffer and listens on 0.0.0.0 and `port`.
bool StartServer(std::uint16_t port);

/// Stops the server and closes every connection. A second stop is harmless.
void StopServer();

/// Starts the server again on ListenPort with the startup buffer (after a manual start or
/// the daily restart the URL and QR code on screen stay true), then shows the addresses
/// again if the network changed since they were shown.
void RestartServer();

/// Empties UploadTable (closing its files) after the server stopped feeding it, or under
/// UploadLock while it runs.
void ClearUploadTable();

/// ListenPort as a number (the port text's integer value).
std::uint16_t ListenPortNumber();

}  // namespace app
