#pragma once
// A blocking loopback TCP client for tests. Every call is bounded by a time-out, so a server
// that stops answering fails a test instead of hanging it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

// After the standard headers, as in net/asio_types.hpp: both must configure Asio alike.
#include <asio.hpp>

namespace test {

using Millis = std::chrono::milliseconds;

class TestClient {
 public:
  /// `from`, when given, is the loopback address the connection comes from.
  bool Connect(std::uint16_t port, Millis timeout = Millis(5000), const char* from = nullptr) {
    asio::error_code result = asio::error::would_block;
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    if (from) {
      asio::error_code ec;
      socket_.open(asio::ip::tcp::v4(), ec);
      if (!ec) socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from), 0), ec);
      if (ec) return false;
    }
    socket_.async_connect(server, [&](const asio::error_code& ec) { result = ec; });
    if (!Run(timeout) || result) return false;
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    return true;
  }

  bool Write(std::string_view bytes, Millis timeout = Millis(10000)) {
    asio::error_code result = asio::error::would_block;
    asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                      [&](const asio::error_code& ec, std::size_t) { result = ec; });
    return Run(timeout) && !result;
  }

  /// Up to `max` bytes; empty when nothing came in time or the server has closed (Ended(),
  /// and the socket is closed then).
  std::string ReadSome(std::size_t max, Millis timeout) {
    std::string data(max, '\0');
    std::size_t got = 0;
    asio::error_code result = asio::error::would_block;
    socket_.async_read_some(asio::buffer(&data[0], max),
                            [&](const asio::error_code& ec, std::size_t n) {
                              result = ec;
                              got = n;
                            });
    Run(timeout);
    if (result && result != asio::error::operation_aborted) {
      ended_ = true;  // EOF or reset: close as a browser does once the server has ended
      Close();
    }
    data.resize(got);
    return data;
  }

  /// Reads until the server closes or `timeout` passes, pausing `pause` between reads to
  /// play a slow client.
  std::string ReadToEnd(Millis timeout, Millis pause = Millis(0)) {
    std::string all;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
      const auto left =
          std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      all += ReadSome(64 * 1024, left);
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return all;
  }

  /// True once the server's end (EOF or reset) has been seen.
  bool Ended() const { return ended_; }

  /// Waits up to `timeout` for the server to close; data that still arrives is dropped.
  bool WaitForEnd(Millis timeout) {
    ReadToEnd(timeout);
    return ended_;
  }

  std::uint16_t LocalPort() const {
    asio::error_code ec;
    return socket_.local_endpoint(ec).port();
  }

  /// Closes with a reset, as a client does that goes away abruptly.
  void Reset() {
    asio::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void Close() {
    asio::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // Runs the started operation for at most `timeout`; on time-out cancels and finishes it.
  bool Run(Millis timeout) {
    io_.restart();
    io_.run_for(timeout);
    if (io_.stopped()) return true;
    asio::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
    return false;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  bool ended_ = false;
};

}  // namespace test
