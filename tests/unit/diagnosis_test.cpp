/*
 * Checks Diagnose, which turns Facts into messages and a flag for offering the rule button. Facts
 * cover the platform, port, whether the program listens, adapters, whitelist and the firewall
 * probe's answer. Each message carries a cause, a weight, a headline and text. WindowLine
 * condenses a diagnosis into the window's line, SilenceNotice builds the notice shown after a
 * silent wait, and FromThisMachine tells local connections apart. WindowsFacts and LinuxFacts
 * build a baseline with no problem that each case then changes.
 */
#include "diagnosis/reasoning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagnosis {
namespace {

using platform::FirewallState;
using platform::InboundVerdict;
using platform::InterfaceKind;
using platform::NetworkCategory;

constexpr auto kPublic = NetworkCategory::kPublic;
constexpr auto kPrivate = NetworkCategory::kPrivate;
constexpr auto kAllowed = InboundVerdict::kAllowed;
constexpr auto kBlocked = InboundVerdict::kBlocked;
constexpr auto kUnknown = InboundVerdict::kUnknown;
constexpr auto kOff = InboundVerdict::kOff;

// A usable LAN address beside a virtual one, so only the address rows that replace this list raise
// address findings.
const std::vector<Adapter> kWifi = {{"192.168.1.20", InterfaceKind::kPhysical},
                                    {"172.17.0.1", InterfaceKind::kVirtual}};
const std::vector<Adapter> kLinkLocal = {{"169.254.7.9", InterfaceKind::kPhysical}};
const std::vector<Adapter> kOnlyVirtual = {{"192.168.56.1", InterfaceKind::kVirtual},
                                           {"10.8.0.2", InterfaceKind::kTunnel},
                                           {"169.254.3.3", InterfaceKind::kPhysical}};

// Windows: one connected network of `category`, and the firewall's answer for that profile.
Facts WindowsFacts(NetworkCategory category, InboundVerdict verdict, std::vector<Adapter> adapters = kWifi,
                   std::vector<std::string> whitelist = {}) {
  // Sets the probe as answered and the network list as known, so only cases that clear these reach
  // the unanswered paths. The reason is filled only for kUnknown, since that text must appear in
  // the message.
  Facts facts;
  facts.windows = true;
  facts.port = 3333;
  facts.adapters = std::move(adapters);
  facts.whitelist = std::move(whitelist);
  facts.firewall_answered = true;
  facts.firewall.windows = true;
  facts.firewall.networks_known = true;
  facts.firewall.networks = {{"HomeWifi", category}};
  FirewallState state;
  state.name = "Windows 防火墙";
  state.profile = category;
  state.inbound = verdict;
  state.reason = verdict == kUnknown ? "防火墙规则读不出来（0x80004001）" : "";
  facts.firewall.firewalls = {state};
  return facts;
}

// Linux: the firewalls found, each with its answer.
Facts LinuxFacts(std::vector<FirewallState> firewalls, std::vector<Adapter> adapters = kWifi,
                 std::vector<std::string> whitelist = {}) {
  // Leaves the Windows flags and network list unset, so only the named firewalls are judged.
  Facts facts;
  facts.port = 3333;
  facts.adapters = std::move(adapters);
  facts.whitelist = std::move(whitelist);
  facts.firewall_answered = true;
  facts.firewall.firewalls = std::move(firewalls);
  return facts;
}

// The commands are built from the firewall's name, so the rows can find the check command in
// unknown findings and the open command in blocked ones.
FirewallState Linux(const char* name, InboundVerdict verdict) {
  FirewallState state;
  state.name = name;
  state.inbound = verdict;
  state.check_command = std::string("sudo ") + name + " status";
  state.open_command = std::string("sudo ") + name + " allow 3333/tcp";
  if (verdict == kUnknown) state.reason = "需要管理员权限";
  return state;
}

bool Has(const Diagnosis& d, Cause cause) {
  for (const Message& m : d.messages)
    if (m.cause == cause) return true;
  return false;
}

// For each case: the first message's cause and weight, the button flag, the remedy text it must
// contain, a non-empty headline, ordering by weight, and the window line. As the rows show, the
// button is offered only for Windows findings that are blocked or unknown, never on the Linux
// rows.
TEST(Diagnosis, EachCauseGivesItsMessageAndFix) {
  Facts port_taken = WindowsFacts(kPrivate, kAllowed);
  port_taken.listening = false;
  Facts slow_probe = WindowsFacts(kPrivate, kAllowed);
  slow_probe.firewall_answered = false;
  slow_probe.firewall_limit_seconds = 8;
  Facts networks_unread = WindowsFacts(kPrivate, kAllowed);
  networks_unread.firewall.networks_known = false;
  networks_unread.firewall.networks.clear();
  networks_unread.firewall.networks_reason = "网络列表服务不能打开";

  const struct {
    const char* name;
    Facts facts;
    Cause first;           // the cause the window's line leads with
    Weight weight;
    bool button;           // the "允许手机连接" button is offered
    const char* fix;       // a part of the first message's text: the fix it names
  } cases[] = {
      {"private, rule allows", WindowsFacts(kPrivate, kAllowed), Cause::kFirewallAllows, Weight::kFine,
       false, "允许连接本程序的端口3333"},
      {"private, firewall off", WindowsFacts(kPrivate, kOff), Cause::kFirewallAllows, Weight::kFine,
       false, "已关闭"},
      {"private, no rule", WindowsFacts(kPrivate, kBlocked), Cause::kFirewallBlocks, Weight::kProblem,
       true, "允许手机连接"},
      {"public, no rule", WindowsFacts(kPublic, kBlocked), Cause::kPublicNetworkBlocked,
       Weight::kProblem, true, "改为专用网络"},
      {"public, rule allows", WindowsFacts(kPublic, kAllowed), Cause::kFirewallAllows, Weight::kFine,
       false, "HomeWifi"},
      {"rules unreadable", WindowsFacts(kPrivate, kUnknown), Cause::kFirewallUnknown, Weight::kUnsure,
       true, "0x80004001"},
      {"probe too slow", slow_probe, Cause::kFirewallUnknown, Weight::kUnsure, true, "8秒"},
      {"networks unreadable", networks_unread, Cause::kNetworksUnknown, Weight::kUnsure, false,
       "网络列表服务不能打开"},
      {"port taken", port_taken, Cause::kPortInUse, Weight::kProblem, false, "配置.ini"},
      {"no address", WindowsFacts(kPrivate, kAllowed, {}), Cause::kNoAddress, Weight::kProblem, false,
       "相同的Wi-Fi"},
      {"only 169.254", WindowsFacts(kPrivate, kAllowed, kLinkLocal), Cause::kOnlyLinkLocal,
       Weight::kProblem, false, "重新连接"},
      {"only virtual", WindowsFacts(kPrivate, kAllowed, kOnlyVirtual), Cause::kOnlyVirtual,
       Weight::kProblem, false, "虚拟网卡"},
      {"whitelist misses", WindowsFacts(kPrivate, kAllowed, kWifi, {"10.0.0.5"}),
       Cause::kWhitelistMissesAll, Weight::kProblem, false, "10.0.0.5"},
      {"whitelist lists one", WindowsFacts(kPrivate, kAllowed, kWifi, {"10.0.0.5", "172.17.0.1"}),
       Cause::kFirewallAllows, Weight::kFine, false, "HomeWifi"},
      {"ufw blocks", LinuxFacts({Linux("ufw", kBlocked)}), Cause::kFirewallBlocks, Weight::kProblem,
       false, "sudo ufw allow 3333/tcp"},
      {"nftables unreadable", LinuxFacts({Linux("nft", kUnknown)}), Cause::kFirewallUnknown,
       Weight::kUnsure, false, "sudo nft status"},
      {"firewalld allows", LinuxFacts({Linux("firewalld", kAllowed)}), Cause::kFirewallAllows,
       Weight::kFine, false, "允许连接端口3333"},
      {"no firewall on", LinuxFacts({Linux("ufw", kOff)}), Cause::kNoFirewall, Weight::kFine, false,
       "没有发现开着的防火墙"},
      {"linux, whitelist and ufw", LinuxFacts({Linux("ufw", kBlocked)}, kWifi, {"10.0.0.5"}),
       Cause::kWhitelistMissesAll, Weight::kProblem, false, "白名单.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Diagnosis d = Diagnose(c.facts);
    ASSERT_FALSE(d.messages.empty());
    EXPECT_EQ(d.messages.front().cause, c.first);
    EXPECT_EQ(d.messages.front().weight, c.weight);
    EXPECT_EQ(d.offer_rule_button, c.button);
    EXPECT_NE(d.messages.front().text.find(c.fix), std::string::npos) << d.messages.front().text;
    EXPECT_FALSE(d.messages.front().headline.empty());
    // Problems before checks that could not be made, before what is fine.
    for (std::size_t i = 1; i < d.messages.size(); ++i)
      EXPECT_GE(d.messages[i - 1].weight, d.messages[i].weight);
    // The window's line leads with the same finding.
    const std::string line = WindowLine(d);
    // When all is fine, the line states that nothing was found instead of quoting a headline.
    if (c.weight == Weight::kFine) {
      EXPECT_NE(line.find("没有发现"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find(d.messages.front().headline), std::string::npos) << line;
    }
  }
}

TEST(Diagnosis, ProblemsAddUpAndAPortTakenSkipsTheFirewall) {
  // Three problems at once. The window line leads with one and counts the other two.
  Facts facts = WindowsFacts(kPublic, kBlocked, kLinkLocal, {"10.0.0.5"});
  Diagnosis d = Diagnose(facts);
  EXPECT_TRUE(Has(d, Cause::kOnlyLinkLocal));
  EXPECT_TRUE(Has(d, Cause::kWhitelistMissesAll));
  EXPECT_TRUE(Has(d, Cause::kPublicNetworkBlocked));
  EXPECT_NE(WindowLine(d).find("另有2项"), std::string::npos) << WindowLine(d);

  // When nothing listens, the firewall finding is dropped and the button withdrawn.
  facts.listening = false;
  d = Diagnose(facts);
  EXPECT_EQ(d.messages.front().cause, Cause::kPortInUse);
  EXPECT_FALSE(Has(d, Cause::kPublicNetworkBlocked));  // nothing listens: the firewall is moot
  EXPECT_FALSE(d.offer_rule_button);
}

// Each network is matched to the FirewallState of its own profile. The blocked public network
// leads as a problem, and the allowed private one follows as fine.
TEST(Diagnosis, EveryConnectedNetworkIsJudgedOnItsOwnProfile) {
  Facts facts = WindowsFacts(kPrivate, kAllowed);
  facts.firewall.networks.push_back({"Cafe", kPublic});
  FirewallState public_state = facts.firewall.firewalls.front();
  public_state.profile = kPublic;
  public_state.inbound = kBlocked;
  facts.firewall.firewalls.push_back(public_state);
  const Diagnosis d = Diagnose(facts);
  ASSERT_GE(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0].cause, Cause::kPublicNetworkBlocked);
  EXPECT_NE(d.messages[0].text.find("Cafe"), std::string::npos);
  EXPECT_EQ(d.messages[1].cause, Cause::kFirewallAllows);
  EXPECT_NE(d.messages[1].text.find("HomeWifi"), std::string::npos);
}

TEST(Diagnosis, NetworksOfOneClassMakeOneFindingAndNamelessOnesStillRead) {
  // As wine lists them: several connected networks without names, all public, and a policy
  // that cannot be read.
  Facts facts = WindowsFacts(kPublic, kUnknown);
  // Four public networks give one firewall finding, naming the named network once in quotes.
  facts.firewall.networks = {{"", kPublic}, {"", kPublic}, {"Office", kPublic}, {"Office", kPublic}};
  facts.firewall.firewalls.front().open_command = "netsh advfirewall firewall add rule name=x";
  Diagnosis d = Diagnose(facts);
  int firewall_findings = 0;
  for (const Message& m : d.messages) firewall_findings += m.cause == Cause::kFirewallUnknown;
  EXPECT_EQ(firewall_findings, 1);
  EXPECT_NE(d.messages.front().text.find("网络“Office”（公用网络）"), std::string::npos);
  // The open command is quoted in the text so it can be run in a console.
  EXPECT_NE(d.messages.front().text.find("netsh advfirewall"), std::string::npos);  // for a console

  // With only a nameless network the text uses a general phrase, and the headline holds no empty
  // quotes.
  facts.firewall.networks = {{"", kPublic}};
  facts.firewall.firewalls.front().inbound = kBlocked;
  d = Diagnose(facts);
  EXPECT_NE(d.messages.front().text.find("所连的网络（公用网络）"), std::string::npos);
  EXPECT_EQ(d.messages.front().headline.find("“”"), std::string::npos);
}

// The waiting seconds are shown in the largest unit that fits: 180 gives minutes, 5 gives seconds.
// Causes found on the PC are listed with checks on the phone's network. With no problem found, the
// notice says so and drops the likely-cause part.
TEST(Diagnosis, SilenceNoticeNamesTheLikeliestCausesAndThePhoneChecks) {
  Facts facts = WindowsFacts(kPublic, kBlocked, kWifi, {"10.0.0.5"});
  std::string notice = SilenceNotice(Diagnose(facts), 180);
  EXPECT_NE(notice.find("3分钟"), std::string::npos);
  EXPECT_NE(notice.find("白名单.txt"), std::string::npos);
  EXPECT_NE(notice.find("公用网络"), std::string::npos);
  EXPECT_NE(notice.find("AP隔离"), std::string::npos);
  EXPECT_NE(notice.find("访客网络"), std::string::npos);

  notice = SilenceNotice(Diagnose(WindowsFacts(kPrivate, kAllowed)), 5);
  EXPECT_NE(notice.find("5秒"), std::string::npos);
  EXPECT_NE(notice.find("电脑这边没有发现问题"), std::string::npos);
  EXPECT_EQ(notice.find("最可能的原因"), std::string::npos);
}

TEST(Diagnosis, OwnConnectionsAreTold) {
  // True when the peer is the local address itself or any 127.x loopback address.
  EXPECT_TRUE(FromThisMachine("127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(FromThisMachine("192.168.1.20", "192.168.1.20"));  // the PC's browser on its LAN address
  EXPECT_TRUE(FromThisMachine("127.0.0.5", "192.168.1.20"));
  EXPECT_FALSE(FromThisMachine("192.168.1.31", "192.168.1.20"));
}

}  // namespace
}  // namespace diagnosis
