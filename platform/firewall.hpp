#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the system's firewalls and network settings say about phones reaching this program.
// The asks may block (child processes, COM servers): callers run them on a thread of their
// own and give up on them after a time limit.

namespace platform {

/// How Windows classes a connected network; the class picks the firewall profile that applies.
enum class NetworkCategory { kUnknown, kPublic, kPrivate, kDomain };

struct ConnectedNetwork {
  std::string name;  // GBK
  NetworkCategory category = NetworkCategory::kUnknown;
};

/// What one firewall does to inbound TCP connections to this program's port.
enum class InboundVerdict {
  kUnknown,  // it could not be asked (no rights, no answer, not implemented)
  kOff,      // not running, or switched off for this profile
  kAllowed,  // running, and a rule or its policy lets the port in
  kBlocked,  // running, and nothing lets the port in
};

struct FirewallState {
  std::string name;  // "ufw", "firewalld", "nftables", "Windows 防火墙"
  NetworkCategory profile = NetworkCategory::kUnknown;  // Windows: the profile answered for
  InboundVerdict inbound = InboundVerdict::kUnknown;
  std::string reason;         // GBK: why it could not be asked (kUnknown)
  std::string check_command;  // a command that shows the answer, for kUnknown
  std::string open_command;   // the command that lets the port in ("" on Windows: the button)
};

struct FirewallFacts {
  bool windows = false;         // the Windows answers below apply (network list, button)
  bool networks_known = false;  // the list of connected networks could be read
  std::string networks_reason;  // GBK: why not
  std::vector<ConnectedNetwork> networks;
  std::vector<FirewallState> firewalls;  // each one found; Windows: one per profile in use
};

/// Asks the system about its connected networks and its firewalls for inbound TCP to `port`
/// of this program. Child processes it starts are ended after `limit_ms` each.
FirewallFacts ProbeFirewall(std::uint16_t port, int limit_ms);

/// Windows: an elevated `netsh advfirewall firewall add rule` letting this program in on
/// private networks (one UAC prompt), waited for at most `limit_ms`. True when it succeeded.
/// Elsewhere false at once: the log names the command to run instead.
bool AddFirewallRule(int limit_ms);

/// Whether AddFirewallRule can do anything on this system.
bool CanAddFirewallRule();

}  // namespace platform
