#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/firewall.hpp"
#include "platform/net.hpp"

// Why a phone may fail to reach this PC, reasoned from what the machine reports: the
// listener, the adapters and their addresses, the whitelist, the networks' classes and the
// firewalls. Pure functions: facts in, plain GBK sentences (each with its fix) out.

namespace diagnosis {

struct Adapter {
  std::string address;  // dotted decimal
  platform::InterfaceKind kind = platform::InterfaceKind::kOther;  // as the URL order ranks it
};

struct Facts {
  bool windows = false;    // which fixes fit: the button and settings, or shell commands
  std::uint16_t port = 0;
  bool listening = true;   // the listener opened on the port
  std::vector<Adapter> adapters;       // in the order the URLs are shown
  std::vector<std::string> whitelist;  // 白名单.txt; empty lets every address in
  bool firewall_answered = false;      // the probe finished within its time
  int firewall_limit_seconds = 0;      // that time, for the sentence when it did not
  platform::FirewallFacts firewall;
};

enum class Cause {
  kPortInUse,
  kNoAddress,
  kOnlyLinkLocal,
  kOnlyVirtual,
  kWhitelistMissesAll,
  kNetworksUnknown,
  kPublicNetworkBlocked,
  kFirewallBlocks,
  kFirewallUnknown,
  kFirewallAllows,
  kNoFirewall,
};

enum class Weight {
  kFine,     // checked, nothing in the way
  kUnsure,   // could not be checked: says how to check by hand
  kProblem,  // keeps phones out: says the fix
};

struct Message {
  Cause cause;
  Weight weight;
  std::string headline;  // GBK, short enough for the window's line
  std::string text;      // GBK, one or two sentences with the fix, for the log
};

struct Diagnosis {
  std::vector<Message> messages;  // problems first, then what could not be checked, then fine
  bool offer_rule_button = false;  // the firewall keeps or may keep phones out on Windows
};

Diagnosis Diagnose(const Facts& facts);

/// The one line the window shows above the URLs: the headline of the first problem, else of
/// the first check that could not be made, else that nothing was found.
std::string WindowLine(const Diagnosis& diagnosis);

/// Said once when no other device has connected within `waited_seconds` of a start: the
/// likeliest causes found (at most three) and what to check on the phone.
std::string SilenceNotice(const Diagnosis& diagnosis, int waited_seconds);

/// Whether a connection from `remote` to `local` comes from this PC itself.
bool FromThisMachine(const std::string& remote, const std::string& local);

}  // namespace diagnosis
