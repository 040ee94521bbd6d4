#pragma once
#include <cstdint>

namespace platform {

/// Sets the address-reuse policy of a listening socket before it binds: POSIX allows a quick
/// rebind over old TIME_WAIT connections (SO_REUSEADDR); Windows claims the port exclusively,
/// because its SO_REUSEADDR would let a second program bind the same port.
/// `native_socket` is the descriptor or SOCKET. False when the option was refused.
bool PrepareListenerAddress(std::uintptr_t native_socket);

}  // namespace platform
