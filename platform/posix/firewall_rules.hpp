#pragma once
#include <cstdint>
#include <string>

#include "platform/firewall.hpp"

// What the Linux firewalls' own files and listings say about one TCP port. Pure functions
// over their text, apart from the asks that fetch it (firewall.cpp).

namespace platform::posix {

/// ufw from /etc/ufw/ufw.conf, /etc/default/ufw and /etc/ufw/user.rules: kOff when not
/// enabled; kAllowed when a rule allows (or limits) the port for TCP or the input policy
/// accepts; else kBlocked.
InboundVerdict UfwVerdict(const std::string& conf, const std::string& defaults,
                          const std::string& user_rules, std::uint16_t port);

/// `nft list ruleset`: kOff with no input hook; kBlocked when an input chain drops by policy
/// with no accept for the port, or any input rule drops or rejects the port; else kAllowed.
InboundVerdict NftVerdict(const std::string& ruleset, std::uint16_t port);

}  // namespace platform::posix
