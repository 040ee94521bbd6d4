#pragma once
// Private to net/: the one way into Asio, for net/'s .cpp files only (each one that includes
// it costs seconds of compile time on the Windows build, so there are few of them). Asio must
// come before any Windows header, and after the standard library's configuration, which
// decides how Asio allocates: every file that includes Asio has to see the same choice.
#include <cstddef>

#include <asio.hpp>

#include <chrono>

namespace net {

using asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

inline int ErrorNumber(asio::error::basic_errors error) {
  return asio::error_code(error).value();
}

}  // namespace net
