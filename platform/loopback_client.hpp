#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

/// Connects to 127.0.0.1:`port`, sends `request`, and reads the answer until the server
/// closes. False when the connection fails or `timeout_ms` passes at any step. Used by a
/// second start of the program to reach the first; blocking, for the window thread before
/// the window exists.
bool ExchangeWithLoopback(std::uint16_t port, std::string_view request, std::string& answer,
                          int timeout_ms);

}  // namespace platform
