#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.hpp"

namespace app {

/// The kind the system reported, made stronger by the adapter's name or description when
/// they name a bridge, container, host-only or VPN adapter ("docker0", "virbr0", "wg0",
/// "VirtualBox Host-Only Ethernet Adapter", "TAP-Windows Adapter V9").
platform::InterfaceKind EffectiveKind(const platform::InterfaceAddress& entry);

/// The addresses in the order the URLs are shown: those of the interface carrying the
/// default route first (unless it is a tunnel, whose address no phone on the LAN reaches),
/// then physical adapters, then software adapters with no sign, then virtual and tunnel
/// adapters; the system's order within each group. With no default route at all, the
/// system's order unchanged.
std::vector<std::string> OrderAddresses(const std::vector<platform::InterfaceAddress>& entries);

}  // namespace app
