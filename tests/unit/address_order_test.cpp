/*
 * Checks two functions on the system's list of interface addresses. OrderAddresses returns only
 * the address strings, in the order a phone should try them. EffectiveKind combines an entry's
 * reported kind with its name and description to give the kind that ordering uses. Both tests walk
 * a table and tag each failure with the row, so a new rule is added as a row.
 */
#include "app/address_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using platform::InterfaceAddress;
using platform::InterfaceKind;
// Short aliases for the platform's enum values, so each case row fits on one line.
constexpr auto kPhysical = InterfaceKind::kPhysical;
constexpr auto kOther = InterfaceKind::kOther;
constexpr auto kVirtual = InterfaceKind::kVirtual;
constexpr auto kTunnel = InterfaceKind::kTunnel;

// Sets only the fields the ordering reads. The description defaults to empty, which is how every
// non-Windows row is written, and default_route defaults to false.
InterfaceAddress Entry(std::string address, std::string name, InterfaceKind kind,
                       bool default_route = false, std::string description = "") {
  InterfaceAddress entry;
  entry.address = std::move(address);
  entry.name = std::move(name);
  entry.description = std::move(description);
  entry.kind = kind;
  entry.default_route = default_route;
  return entry;
}

// The rows show the rule. When no entry carries the default route, the system's order is kept
// whole, even with a virtual adapter first. Once one does, addresses of the default-route
// interface lead unless it is a tunnel. Then come physical adapters, then kOther ones. Virtual and
// tunnel adapters come last, sharing one tier in the system's order.
TEST(AddressOrder, DefaultRouteFirstThenPhysicalThenSoftwareThenVirtual) {
  const struct {
    const char* what;
    std::vector<InterfaceAddress> entries;  // in the system's order
    std::vector<std::string> expected;
  } kCases[] = {
      {"nothing", {}, {}},
      {"default route on the second adapter",
       {Entry("198.51.100.2", "eth0", kPhysical), Entry("203.0.113.2", "wlan0", kPhysical, true)},
       {"203.0.113.2", "198.51.100.2"}},
      {"no default route: the system's order, virtual adapters included",
       {Entry("172.17.0.1", "docker0", kVirtual), Entry("198.51.100.2", "eth0", kPhysical),
        Entry("10.8.0.2", "tun0", kTunnel)},
       {"172.17.0.1", "198.51.100.2", "10.8.0.2"}},
      {"bridges, tunnels and host-only adapters go last in the system's order",
       {Entry("192.168.56.1", "vboxnet0", kOther), Entry("10.8.0.2", "tun0", kTunnel),
        Entry("172.17.0.1", "docker0", kVirtual), Entry("192.168.1.20", "enp3s0", kPhysical, true),
        Entry("192.168.2.20", "wlp2s0", kPhysical)},
       {"192.168.1.20", "192.168.2.20", "192.168.56.1", "10.8.0.2", "172.17.0.1"}},
      {"every address of the default route's interface leads, in the system's order",
       {Entry("198.51.100.2", "eth0", kPhysical), Entry("203.0.113.2", "eth1", kPhysical, true),
        Entry("203.0.113.3", "eth1:1", kPhysical, true)},
       {"203.0.113.2", "203.0.113.3", "198.51.100.2"}},
      {"software adapters without a sign come after hardware, before virtual ones",
       {Entry("10.0.3.1", "lxcbr0", kVirtual), Entry("198.51.100.2", "bond0", kOther),
        Entry("203.0.113.2", "eno1", kPhysical), Entry("192.0.2.1", "eth9", kPhysical, true)},
       {"192.0.2.1", "203.0.113.2", "198.51.100.2", "10.0.3.1"}},
      {"a bridge carrying the default route is the LAN: it leads",
       {Entry("198.51.100.2", "eth1", kPhysical), Entry("203.0.113.2", "br0", kVirtual, true)},
       {"203.0.113.2", "198.51.100.2"}},
      {"a VPN carrying the default route is not reachable from the LAN",
       {Entry("10.8.0.2", "tun0", kTunnel, true), Entry("198.51.100.2", "eth0", kPhysical)},
       {"198.51.100.2", "10.8.0.2"}},
      {"Windows adapters judged by their descriptions",
       {Entry("192.168.56.1", "Ethernet 2", kPhysical, false, "VirtualBox Host-Only Ethernet Adapter"),
        Entry("172.29.16.1", "vEthernet (WSL)", kPhysical, false, "Hyper-V Virtual Ethernet Adapter"),
        Entry("10.8.0.6", "Ethernet 3", kPhysical, true, "TAP-Windows Adapter V9"),
        Entry("192.168.8.4", "Ethernet", kPhysical, false, "Intel(R) Ethernet Connection I219-V"),
        Entry("192.168.1.7", "Wi-Fi", kPhysical, false, "Broadcom 802.11ac Network Adapter")},
       {"192.168.8.4", "192.168.1.7", "192.168.56.1", "172.29.16.1", "10.8.0.6"}},
  };
  // Each row compares the whole returned list, so a missing, extra or misplaced address all fail.
  // The first row also requires an empty input to give an empty list.
  for (const auto& c : kCases) EXPECT_EQ(OrderAddresses(c.entries), c.expected) << c.what;
}

// Kinds only move toward virtual or tunnel, never back. brcmf0 stays physical though it starts
// with "br", while br0 and br- names become virtual. tap1 goes from virtual to tunnel, and docker0
// already reported as kTunnel stays kTunnel.
TEST(AddressOrder, NamesAndDescriptionsStrengthenTheSystemsKind) {
  const struct {
    InterfaceAddress entry;
    InterfaceKind expected;
  } kCases[] = {
      {Entry("", "eth0", kPhysical), kPhysical},
      {Entry("", "enp0s31f6", kPhysical), kPhysical},
      {Entry("", "wlan0", kPhysical), kPhysical},
      {Entry("", "bond0", kOther), kOther},
      {Entry("", "brcmf0", kPhysical), kPhysical},  // a Broadcom driver, not a bridge
      {Entry("", "br0", kOther), kVirtual},
      {Entry("", "br-3f2a9c", kOther), kVirtual},
      {Entry("", "virbr0", kOther), kVirtual},
      {Entry("", "docker0", kOther), kVirtual},
      {Entry("", "veth1a2b3c", kOther), kVirtual},
      {Entry("", "vboxnet0", kPhysical), kVirtual},
      {Entry("", "vmnet8", kPhysical), kVirtual},
      {Entry("", "tun0", kOther), kTunnel},
      {Entry("", "tap1", kVirtual), kTunnel},
      {Entry("", "wg0", kOther), kTunnel},
      {Entry("", "ztabcdef12", kOther), kTunnel},
      {Entry("", "docker0", kTunnel), kTunnel},  // the system's word is never weakened
      {Entry("", "Ethernet", kPhysical, false, "Realtek PCIe GbE Family Controller"), kPhysical},
      {Entry("", "Ethernet 4", kPhysical, false, "VMware Virtual Ethernet Adapter for VMnet8"), kVirtual},
      {Entry("", "Local Area Connection", kPhysical, false, "WireGuard Tunnel"), kTunnel},
      {Entry("", "ZeroTier One [8056c2e21c000001]", kPhysical, false, "ZeroTier Virtual Port"), kTunnel},
  };
  // Name and description are both printed because Windows rows are judged by their description,
  // the others by their name.
  for (const auto& c : kCases)
    EXPECT_EQ(EffectiveKind(c.entry), c.expected) << c.entry.name << " / " << c.entry.description;
}

}  // namespace
}  // namespace app
