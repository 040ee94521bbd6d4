#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

/// Sets the address-reuse policy of a listening socket before it binds: POSIX allows a quick
/// rebind over old TIME_WAIT connections (SO_REUSEADDR); Windows claims the port exclusively,
/// because its SO_REUSEADDR would let a second program bind the same port.
/// `native_socket` is the descriptor or SOCKET. False when the option was refused.
bool PrepareListenerAddress(std::uintptr_t native_socket);

/// The send flag that says more bytes follow at once (MSG_MORE on Linux), so the kernel holds
/// them back; 0 where there is none. A connection's last bytes sent this way leave with its
/// FIN in one segment when the socket closes right after.
int SendFlagMoreFollows();

/// Asks the kernel to report a connected socket readable only once `bytes` are waiting (or
/// it ended or failed), so a fast sender wakes its reader once per batch and not once per
/// packet; 1 restores the default. False where the system has no such mark for the
/// event loop's sockets (Windows: a completion-port read ends with what has come).
bool SetReceiveLowWater(std::uintptr_t native_socket, std::size_t bytes);

}  // namespace platform
