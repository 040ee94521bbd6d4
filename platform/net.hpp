#pragma once
#include <string>
#include <vector>

namespace platform {

/// What the system says an adapter is. Ordered from the most to the least likely to be
/// reachable from a phone on the LAN.
enum class InterfaceKind {
  kPhysical,  // a hardware adapter: wired or wireless
  kOther,     // a software adapter with no sign either way (VLAN, bond, a plain veth)
  kVirtual,   // a bridge, host-only or container adapter
  kTunnel,    // a point-to-point or VPN tunnel
};

/// One local IPv4 address with what the system reports about its interface.
struct InterfaceAddress {
  std::string address;      // dotted decimal
  std::string name;         // the interface name (Windows: the adapter's friendly name), GBK
  std::string description;  // Windows: the adapter's description; empty elsewhere
  bool default_route = false;  // the interface the system's best default route leaves by
  InterfaceKind kind = InterfaceKind::kOther;
};

/// The machine's IPv4 addresses on interfaces that are up, loopback left out, in the order
/// the system lists them, each with its interface's kind and whether it carries the default
/// route. Read afresh on every call. Replaces the list's contents.
void ListInterfaceAddresses(std::vector<InterfaceAddress>& addresses);

/// This machine's host name as the system gives it, in GBK; "" when it has none or it does
/// not convert.
std::string HostName();

/// This machine's own DNS domain as the system reports it, in GBK ("example.org" for
/// "pc.example.org"); "" when it has none. Windows: the primary DNS suffix. Elsewhere: the
/// domain of the host name made fully qualified by the resolver, which may wait on the
/// network: call it off any path that must not wait.
std::string DnsDomain();

}  // namespace platform
