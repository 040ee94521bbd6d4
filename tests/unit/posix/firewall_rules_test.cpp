#include "platform/posix/firewall_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::posix {
namespace {

constexpr auto kOff = InboundVerdict::kOff;
constexpr auto kAllowed = InboundVerdict::kAllowed;
constexpr auto kBlocked = InboundVerdict::kBlocked;

TEST(FirewallRules, UfwFromItsFiles) {
  const std::string on = "# comment\nENABLED=yes\nLOGLEVEL=low\n";
  const std::string drop = "IPV6=yes\nDEFAULT_INPUT_POLICY=\"DROP\"\n";
  const std::string accept = "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n";
  const std::string ssh_only = "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n";
  const struct {
    const char* name;
    std::string conf, defaults, rules;
    InboundVerdict expected;
  } cases[] = {
      {"disabled", "ENABLED=no\n", drop, ssh_only, kOff},
      {"not said", "", drop, ssh_only, kOff},
      {"drop, only ssh", on, drop, ssh_only, kBlocked},
      {"drop, no rules", on, drop, "", kBlocked},
      {"accept policy", on, accept, ssh_only, kAllowed},
      {"our port", on, drop, ssh_only + "### tuple ### allow tcp 3333 0.0.0.0/0 any 0.0.0.0/0 in\n", kAllowed},
      {"any protocol", on, drop, "### tuple ### allow any 3333 0.0.0.0/0 any 0.0.0.0/0 in\n", kAllowed},
      {"a range", on, drop, "### tuple ### allow tcp 3000:4000 0.0.0.0/0 any 0.0.0.0/0 in\n", kAllowed},
      {"a list", on, drop, "### tuple ### allow tcp 80,3333,443 0.0.0.0/0 any 0.0.0.0/0 in\n", kAllowed},
      {"limit", on, drop, "### tuple ### limit tcp 3333 0.0.0.0/0 any 0.0.0.0/0 in\n", kAllowed},
      {"udp only", on, drop, "### tuple ### allow udp 3333 0.0.0.0/0 any 0.0.0.0/0 in\n", kBlocked},
      {"a deny", on, drop, "### tuple ### deny tcp 3333 0.0.0.0/0 any 0.0.0.0/0 in\n", kBlocked},
      {"a neighbour port", on, drop, "### tuple ### allow tcp 33333 0.0.0.0/0 any 0.0.0.0/0 in\n", kBlocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UfwVerdict(c.conf, c.defaults, c.rules, 3333), c.expected);
  }
}

std::string Table(const std::string& policy, const std::string& rules) {
  return "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy " +
         policy + ";\n" + rules + "\t}\n\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n\t\ttcp dport 3333 drop\n\t}\n}\n";
}

TEST(FirewallRules, NftablesFromItsListing) {
  const std::string established = "\t\tct state established,related accept\n\t\tiif \"lo\" accept\n";
  const struct {
    const char* name;
    std::string ruleset;
    InboundVerdict expected;
  } cases[] = {
      {"empty", "", kOff},
      {"no input hook", "table ip nat {\n\tchain post {\n\t\ttype nat hook postrouting priority srcnat; policy accept;\n\t}\n}\n", kOff},
      {"accept policy (output drop ignored)", Table("accept", established), kAllowed},
      {"drop policy", Table("drop", established + "\t\ttcp dport 22 accept\n"), kBlocked},
      {"drop, port accepted", Table("drop", established + "\t\ttcp dport 3333 accept\n"), kAllowed},
      {"drop, in a set", Table("drop", "\t\ttcp dport { 22, 80, 3333 } accept\n"), kAllowed},
      {"drop, in a range", Table("drop", "\t\ttcp dport 3000-4000 accept\n"), kAllowed},
      {"accept, port rejected", Table("accept", "\t\ttcp dport 3333 reject\n"), kBlocked},
      {"accept, port dropped", Table("accept", "\t\ttcp dport 3333 counter drop\n"), kBlocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NftVerdict(c.ruleset, 3333), c.expected);
  }
}

}  // namespace
}  // namespace platform::posix
