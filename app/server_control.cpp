#include "app/server_control.hpp"

#include "app/address_display.hpp"
#include "app/config_file.hpp"
#include "server/connection_admission.hpp"
#include "sharing/handover.hpp"
#include "support/shared_state.hpp"
#include "transfer/upload_receiver.hpp"

namespace app {

net::TcpServer& ServerObject() {
  static net::TcpServer* server = new net::TcpServer;  // lives until the process ends
  return *server;
}

bool StartServer(std::uint16_t port) {
  LearnOwnNames();  // before the first request: a laptop may have been renamed or moved
  net::TcpServer& server = ServerObject();
  server::InstallHandlers(server);
  server.SetSocketBufferSize(kSocketBufferSize);
  if (!server.Start("0.0.0.0", port)) return false;
  sharing::PublishHandOver(server.ListeningPort());  // a second start finds us by it
  return true;
}

void StopServer() { ServerObject().Stop(); }

void RestartServer() {
  // The old server is stopped first, so a click while it runs does not leave two listeners.
  StopServer();
  StartServer(ListenPortNumber());
  RefreshAddresses();  // the machine may have moved to another network since the start
}

void ClearUploadTable() { transfer::ClearUploadTable(); }

std::uint16_t ListenPortNumber() {
  int port = ParsePortText(support::Shared.listen_port);
  return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace app
