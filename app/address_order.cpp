/*
 * Orders local interface addresses so the one a LAN phone most likely reaches comes first.
 * EffectiveKind combines the system's kind with what the adapter's name or description suggests.
 * Rank turns that kind and the default-route flag into a group number. OrderAddresses stable-sorts
 * by that number, and leaves the system's order alone when no entry has the default route.
 */
#include "app/address_order.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace app {
namespace {

using platform::InterfaceKind;

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix never matches.
  return text.substr(0, prefix.size()) == prefix;
}

// Unix names are lower case and tell the driver by their start: "br0" and "br-1a2b" are
// bridges, "brcm..." is not, hence the digit or dash.
bool UnixNameLooksVirtual(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {
      "docker", "br-", "virbr", "veth", "vboxnet", "vmnet", "lxcbr", "lxdbr", "podman", "cni",
      "flannel", "vnet"};
  for (std::string_view prefix : kPrefixes)
    if (StartsWith(name, prefix)) return true;
  // The match is case-sensitive: "br0" matches through the digit test and "br-1a2b" through the
  // list, but "br" alone and "brcm0" match neither.
  return name.size() > 2 && StartsWith(name, "br") && std::isdigit(static_cast<unsigned char>(name[2]));
}

bool UnixNameLooksTunnel(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"tun", "tap", "wg", "zt", "ppp", "utun",
                                                   "tailscale", "ipsec"};
  for (std::string_view prefix : kPrefixes)
    if (StartsWith(name, prefix)) return true;
  return false;
}

// Windows names and descriptions are written for people; their makers' words show.
bool WordsLookVirtual(std::string_view text) {
  static constexpr std::string_view kWords[] = {"Virtual", "Hyper-V", "VirtualBox", "VMware",
                                                "vEthernet", "Host-Only", "Docker", "WSL"};
  for (std::string_view word : kWords)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

bool WordsLookTunnel(std::string_view text) {
  static constexpr std::string_view kWords[] = {"TAP-", "TAP ", "Tunnel", "VPN", "WireGuard",
                                                "ZeroTier", "Tailscale", "OpenVPN", "PPP"};
  for (std::string_view word : kWords)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// 0 leads; equal ranks keep the system's order.
int Rank(const platform::InterfaceAddress& entry) {
  InterfaceKind kind = EffectiveKind(entry);
  // A default-route interface leads unless it is a tunnel. A tunnel with the default route falls
  // through to the default branch and ranks 3, alongside virtual adapters.
  if (entry.default_route && kind != InterfaceKind::kTunnel) return 0;
  switch (kind) {
    case InterfaceKind::kPhysical: return 1;
    case InterfaceKind::kOther: return 2;
    default: return 3;
  }
}

}  // namespace

InterfaceKind EffectiveKind(const platform::InterfaceAddress& entry) {
  InterfaceKind by_name = InterfaceKind::kPhysical;
  // Tunnel words are tested first, so a description holding both "Virtual" and "VPN" counts as a
  // tunnel.
  if (UnixNameLooksTunnel(entry.name) || WordsLookTunnel(entry.name) ||
      WordsLookTunnel(entry.description)) {
    by_name = InterfaceKind::kTunnel;
  } else if (UnixNameLooksVirtual(entry.name) || WordsLookVirtual(entry.name) ||
             WordsLookVirtual(entry.description)) {
    by_name = InterfaceKind::kVirtual;
  }
  // The larger of the two in InterfaceKind's declared order wins, so a name can raise the system's
  // kind but never lower it.
  return std::max(entry.kind, by_name);
}

std::vector<std::string> OrderAddresses(const std::vector<platform::InterfaceAddress>& entries) {
  std::vector<const platform::InterfaceAddress*> order;
  for (const auto& entry : entries) order.push_back(&entry);
  bool any_default = std::any_of(entries.begin(), entries.end(),
                                 [](const auto& entry) { return entry.default_route; });
  if (any_default) {
    // Example: docker0 (virtual), Wi-Fi (physical, default route) and Ethernet (physical) rank 3,
    // 0 and 1, and come out as Wi-Fi, Ethernet, docker0.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return Rank(*a) < Rank(*b); });
  }
  std::vector<std::string> addresses;
  for (const auto* entry : order) addresses.push_back(entry->address);
  return addresses;
}

}  // namespace app
