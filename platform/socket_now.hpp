#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Socket calls that act at once on a connected socket (descriptor or SOCKET) and never wait:
// the caller skips a turn of its event loop when the kernel can serve it right away.

enum class SendNowResult { kSent, kWouldBlock, kFailed, kUnsupported };

/// Hands bytes to the socket, taking what its buffer has room for. kSent sets `sent` (> 0;
/// maybe fewer than `size`); kWouldBlock means the buffer is full; kFailed sets `error` to
/// the system's error number; kUnsupported means the caller must send another way (Windows,
/// whose sockets the completion port drives). `last` holds the bytes back for a close that
/// follows at once, so they leave with the FIN in one segment.
SendNowResult SendNow(std::uintptr_t socket, const char* data, std::size_t size, bool last,
                      std::size_t& sent, int& error);

enum class ReceiveNowResult { kReceived, kEnded, kWouldBlock, kFailed, kUnsupported };

/// Takes the bytes already waiting, up to `size`. kReceived sets `received` (> 0); kEnded
/// means the peer has closed its side; kWouldBlock means nothing has come yet; kFailed and
/// kUnsupported as for SendNow.
ReceiveNowResult ReceiveNow(std::uintptr_t socket, char* buffer, std::size_t size,
                            std::size_t& received, int& error);

}  // namespace platform
