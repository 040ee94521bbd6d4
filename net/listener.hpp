#pragma once
// Private to net/: the listening socket and its accept loop, which hands each new
// connection to a worker. Everything of the listener runs on the first worker.
#include <cstdint>
#include <string>

#include "net/asio_types.hpp"
#include "net/server_core.hpp"
#include "net/worker.hpp"

namespace net {

class Listener {
 public:
  Listener(ServerCore& core, WorkerPool& workers);
  // Opens, binds and listens; false when any of it fails. Call while the workers are stopped.
  bool Open(const std::string& address, std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  // Starts accepting, on the first worker.
  void Start();
  // Closes the listener on the first worker; the accept in flight ends.
  void Close();

 private:
  void ApplyBufferSize();
  Worker& PickWorker();
  void Accept();
  void OnAccept(const asio::error_code& ec, Worker& worker, tcp::socket socket);
  void Admit(Worker& worker, tcp::socket socket);

  ServerCore& core_;
  WorkerPool& workers_;
  tcp::acceptor acceptor_;
  tcp::endpoint accepted_from_;      // filled by the accept in flight
  asio::steady_timer accept_retry_;
  int quick_accept_errors_ = 0;      // accept errors in a row retried at once
  std::uint16_t port_ = 0;           // set by Open
};

}  // namespace net
