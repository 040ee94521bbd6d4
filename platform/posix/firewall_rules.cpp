/*
 * Judges from the text of ufw's settings and rule files, or of an nft ruleset listing, whether
 * inbound TCP to one port gets through. SettingOf pulls `KEY=value` settings, PortListHolds
 * matches a port against comma lists of numbers and ranges, and RuleNamesPort checks what follows
 * each "dport" in an nft rule line. UfwVerdict and NftVerdict combine these with each firewall's
 * default policy; callers pass all text in, nothing is read here.
 */
#include "platform/posix/firewall_rules.hpp"

#include <sstream>
#include <string>

namespace platform::posix {
namespace {

// The value of `KEY=value` (quotes removed) in a shell-style settings file.
std::string SettingOf(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The key must start the line and be followed at once by '=', so "ENABLEDX=yes" and
    // "#ENABLED=yes" both fail to match ENABLED.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  // A missing key gives "", which no caller's expected value ("yes", "ACCEPT") equals.
  return "";
}

// Whether a port list ("22", "3000:4000", "22,80,3333", "1000-2000", "any") holds `port`.
bool PortListHolds(const std::string& list, std::uint16_t port) {
  if (list == "any") return true;
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // ufw writes ranges with ':' and nft with '-'; for "3000:4000" and port 3333 the split gives
    // 3000 <= 3333 <= 4000, so it holds.
    std::size_t dash = item.find_first_of(":-");
    try {
      if (dash == std::string::npos) {
        // A name such as "ssh" makes stoul throw; the catch below skips that item and the loop
        // goes on.
        if (!item.empty() && std::stoul(item) == port) return true;
      } else if (std::stoul(item.substr(0, dash)) <= port && port <= std::stoul(item.substr(dash + 1))) {
        return true;
      }
    } catch (...) {  // a service name: not ours to resolve
    }
  }
  return false;
}

// The ports named after "dport" on one rule line: a number, a range or a { set }.
bool RuleNamesPort(const std::string& rule, std::uint16_t port) {
  std::size_t at = rule.find("dport ");
  while (at != std::string::npos) {
    // 6 is the length of "dport ".
    std::size_t from = at + 6;
    std::string list;
    if (from < rule.size() && rule[from] == '{') {
      std::size_t end = rule.find('}', from);
      // For "dport { 22, 80 }" the text between the braces is " 22, 80 ", whose spaces
      // PortListHolds trims per item.
      list = rule.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
    } else {
      std::size_t end = rule.find(' ', from);
      list = rule.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    if (PortListHolds(list, port)) return true;
    // Searching on from `from` finds a later "dport" on the same line.
    at = rule.find("dport ", from);
  }
  return false;
}

}  // namespace

InboundVerdict UfwVerdict(const std::string& conf, const std::string& defaults,
                          const std::string& user_rules, std::uint16_t port) {
  if (SettingOf(conf, "ENABLED") != "yes") return InboundVerdict::kOff;
  // "### tuple ### allow tcp 3333 0.0.0.0/0 any 0.0.0.0/0 in"
  std::istringstream lines(user_rules);
  std::string line;
  const std::string mark = "### tuple ### ";
  while (std::getline(lines, line)) {
    if (line.compare(0, mark.size(), mark) != 0) continue;
    std::istringstream words(line.substr(mark.size()));
    std::string action, protocol, ports;
    // Only the first three words after the mark are read: action, protocol and port list.
    words >> action >> protocol >> ports;
    if ((action == "allow" || action == "limit") && (protocol == "tcp" || protocol == "any") &&
        PortListHolds(ports, port)) {
      return InboundVerdict::kAllowed;
    }
  }
  // With no rule for the port, the default input policy decides.
  return SettingOf(defaults, "DEFAULT_INPUT_POLICY") == "ACCEPT" ? InboundVerdict::kAllowed
                                                                : InboundVerdict::kBlocked;
}

InboundVerdict NftVerdict(const std::string& ruleset, std::uint16_t port) {
  if (ruleset.find("hook input") == std::string::npos) return InboundVerdict::kOff;
  std::istringstream lines(ruleset);
  std::string line;
  bool in_chain = false, input = false, drop_policy = false, accepted = false;
  bool blocked = false;
  // Closing a chain marks the port blocked when the chain hooks input, drops by policy and no
  // accept rule named the port; the flags are then reset for the next chain.
  auto end_chain = [&] {
    if (input && drop_policy && !accepted) blocked = true;
    in_chain = input = drop_policy = accepted = false;
  };
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const std::string text = line.substr(first);
    // Each table or chain line closes the chain before it; only a "chain " line opens a new one.
    if (text.compare(0, 6, "table ") == 0 || text.compare(0, 6, "chain ") == 0) {
      end_chain();
      in_chain = text.compare(0, 6, "chain ") == 0;
    } else if (in_chain && text.find("hook input") != std::string::npos) {
      input = true;
      // The policy sits on the hook line, as in "type filter hook input priority 0; policy drop;".
      drop_policy = text.find("policy drop") != std::string::npos;
    } else if (in_chain && input && RuleNamesPort(text, port)) {
      if (text.find(" accept") != std::string::npos) accepted = true;
      if (text.find(" drop") != std::string::npos || text.find(" reject") != std::string::npos)
        blocked = true;
    }
  }
  // The last chain has no following header, so it is closed here.
  end_chain();
  return blocked ? InboundVerdict::kBlocked : InboundVerdict::kAllowed;
}

}  // namespace platform::posix
