#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

enum class SendNowResult { kSent, kWouldBlock, kFailed, kUnsupported };

/// Hands bytes to a connected socket (descriptor or SOCKET) at once, taking what its buffer
/// has room for and never waiting. kSent sets `sent` (> 0; maybe fewer than `size`);
/// kWouldBlock means the buffer is full; kFailed sets `error` to the system's error number;
/// kUnsupported means the caller must send another way (Windows, whose sockets the
/// completion port drives). `last` holds the bytes back for a close that follows at once, so
/// they leave with the FIN in one segment.
SendNowResult SendNow(std::uintptr_t socket, const char* data, std::size_t size, bool last,
                      std::size_t& sent, int& error);

}  // namespace platform
