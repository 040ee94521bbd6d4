#pragma once
#include <string>
#include <string_view>

// A cryptographic digest from the system's own library (GLib on POSIX, CNG on Windows).

namespace platform {

/// SHA-256 of `bytes` as 64 lower-case hex digits; "" only when the system cannot make one.
/// Thread safe.
std::string Sha256Hex(std::string_view bytes);

}  // namespace platform
