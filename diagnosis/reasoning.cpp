/*
 * Turns the gathered facts into ranked diagnostic messages and short display lines. Diagnose runs
 * the listener, address, whitelist and firewall checks in order, each appending messages through a
 * Builder that finally sorts problems ahead of unsure checks ahead of fine ones, keeping each
 * group's insertion order. The firewall checks branch by platform: Windows findings go one per
 * network class, with the rule button offered whenever the firewall blocks or cannot be read;
 * Linux findings go one per reported firewall. WindowLine and SilenceNotice read only that sorted
 * order.
 */
#include "diagnosis/reasoning.hpp"

#include <algorithm>

namespace diagnosis {
namespace {

using platform::InboundVerdict;
using platform::NetworkCategory;

constexpr char kButtonHint[] = "请点窗口上方的“允许手机连接”（会弹出一次管理员确认）";
constexpr char kWindowsSettingsHint[] =
    "或在“Windows 安全中心 > 防火墙和网络保护 > 允许应用通过防火墙”里勾选本程序";

// A prefix test; an address shorter than eight characters never matches.
bool LinkLocal(const std::string& address) { return address.compare(0, 8, "169.254.") == 0; }

bool Virtual(const Adapter& adapter) {
  return adapter.kind == platform::InterfaceKind::kVirtual ||
         adapter.kind == platform::InterfaceKind::kTunnel;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  // At most four items, separated by 、, with 等 appended when there are more: six names give the
  // first four and 等.
  for (std::size_t i = 0; i < items.size() && i < 4; ++i) text += (i ? "、" : "") + items[i];
  if (items.size() > 4) text += "等";
  return text;
}

const char* CategoryName(NetworkCategory category) {
  switch (category) {
    case NetworkCategory::kPublic: return "公用网络";
    case NetworkCategory::kPrivate: return "专用网络";
    case NetworkCategory::kDomain: return "域网络";
    default: return "类别不明的网络";
  }
}

// Collects messages in check order; Done sorts and moves the result out, so it is called once,
// last.
class Builder {
 public:
  void Add(Cause cause, Weight weight, std::string headline, std::string text) {
    result_.messages.push_back({cause, weight, std::move(headline), std::move(text)});
  }
  Diagnosis Done() {
    // Weight's enum order makes kProblem > kUnsure > kFine, so descending order puts problems
    // first; the stable sort keeps each weight's messages in the order they were added.
    std::stable_sort(result_.messages.begin(), result_.messages.end(),
                     [](const Message& a, const Message& b) { return a.weight > b.weight; });
    return std::move(result_);
  }
  Diagnosis& result() { return result_; }

 private:
  Diagnosis result_;
};

void CheckAddresses(const Facts& facts, Builder& out) {
  if (facts.adapters.empty()) {
    out.Add(Cause::kNoAddress, Weight::kProblem, "电脑没有连上网络：请连上和手机相同的Wi-Fi。",
            "这台电脑现在没有连上任何网络（没有可用的IP地址），手机无法连接。请连上和手机相同的"
            "Wi-Fi或网线，连上后本程序会自动重新检查并显示地址。");
    // Without this return, the all-link-local test below would also hold vacuously for an empty
    // list.
    return;
  }
  bool all_link_local = true, all_virtual = true;
  for (const Adapter& adapter : facts.adapters) {
    all_link_local = all_link_local && LinkLocal(adapter.address);
    // A link-local address counts as virtual here, so all_link_local implies all_virtual and must
    // be tested first; one VPN adapter plus one 169.254 address gives kOnlyVirtual.
    all_virtual = all_virtual && (Virtual(adapter) || LinkLocal(adapter.address));
  }
  if (all_link_local) {
    out.Add(Cause::kOnlyLinkLocal, Weight::kProblem,
            "电脑只有169.254开头的地址，没有连好网络：请重新连接Wi-Fi或网线。",
            "电脑只有自动分配的169.254开头的地址（没有从路由器拿到地址），手机连不上。请检查"
            "Wi-Fi或网线是否连好，断开后重新连接网络。");
  } else if (all_virtual) {
    out.Add(Cause::kOnlyVirtual, Weight::kProblem, "电脑只有虚拟网卡的地址：请连上和手机相同的Wi-Fi。",
            "电脑只有虚拟网卡的地址（虚拟机、容器或VPN），手机连不上。请把电脑连到和手机相同的"
            "Wi-Fi或路由器。");
  }
}

void CheckWhitelist(const Facts& facts, Builder& out) {
  // An empty whitelist admits every address, and with no adapters CheckAddresses has already
  // reported the cause.
  if (facts.whitelist.empty() || facts.adapters.empty()) return;
  std::vector<std::string> current;
  for (const Adapter& adapter : facts.adapters) {
    // One listed adapter address is enough to pass, so current is only complete, holding every
    // adapter's address, when the message is added.
    if (std::find(facts.whitelist.begin(), facts.whitelist.end(), adapter.address) !=
        facts.whitelist.end())
      return;
    current.push_back(adapter.address);
  }
  out.Add(Cause::kWhitelistMissesAll, Weight::kProblem,
          "白名单.txt里没有这台电脑现在的地址，所有手机都会被拒绝。",
          "白名单.txt列出的地址（" + Joined(facts.whitelist) + "）都不是这台电脑现在的地址（" +
              Joined(current) + "），所有手机都会被拒绝。请把上面网址里的地址写进白名单.txt，"
              "或把它清空。");
}

// The command that does what the button does, for a console without one.
std::string ByHand(const platform::FirewallState* state) {
  // Empty when there is no state or no command, so the sentence simply ends.
  if (!state || state->open_command.empty()) return "";
  return "也可以在管理员命令行里运行：" + state->open_command;
}

const platform::FirewallState* StateFor(const Facts& facts, NetworkCategory category) {
  for (const platform::FirewallState& state : facts.firewall.firewalls)
    if (state.profile == category) return &state;
  return nullptr;
}

void CheckWindowsProfile(const Facts& facts, const std::string& name, const std::string& where,
                         NetworkCategory category, Builder& out) {
  const platform::FirewallState* state = StateFor(facts, category);
  std::string port = std::to_string(facts.port);
  // A missing profile is treated like one that could not be read: unsure, with the button offered.
  if (!state || state->inbound == InboundVerdict::kUnknown) {
    std::string reason = state && !state->reason.empty() ? "（" + state->reason + "）" : "";
    out.Add(Cause::kFirewallUnknown, Weight::kUnsure,
            "无法查看防火墙是否允许本程序：手机打不开时请点右边的按钮。",
            where + "：无法查看 Windows 防火墙是否允许本程序" + reason + "。若手机打不开，" +
                kButtonHint + "，" + kWindowsSettingsHint + "。" + ByHand(state));
    out.result().offer_rule_button = true;
    return;
  }
  switch (state->inbound) {
    case InboundVerdict::kOff:
      out.Add(Cause::kFirewallAllows, Weight::kFine, "防火墙已关闭。", where + "：Windows 防火墙已关闭，不会挡住手机。");
      return;
    case InboundVerdict::kAllowed:
      out.Add(Cause::kFirewallAllows, Weight::kFine, "防火墙允许本程序。",
              where + "：Windows 防火墙允许连接本程序的端口" + port + "。");
      return;
    default:
      break;
  }
  // Any verdict other than unknown, off or allowed lands here and is reported as blocking.
  out.result().offer_rule_button = true;
  // Only the public class gets the advice to switch the network to private.
  if (category == NetworkCategory::kPublic) {
    out.Add(Cause::kPublicNetworkBlocked, Weight::kProblem,
            name + "是公用网络，防火墙挡住了手机：若是家里或办公室的网络，请改为专用网络后点右边的按钮。",
            where + "被 Windows 当作公用网络，防火墙挡住了手机。若这是家里或办公室的网络，请在"
                    "“设置 > 网络和 Internet”里把它改为专用网络，再点“允许手机连接”；在咖啡馆、"
                    "机场等公共网络上，只在确实需要时才允许本程序。");
  } else {
    out.Add(Cause::kFirewallBlocks, Weight::kProblem,
            "Windows 防火墙挡住了手机：请点右边的“允许手机连接”。",
            where + "：Windows 防火墙没有允许本程序接受连接，手机打不开。" + kButtonHint + "。" +
                ByHand(state));
  }
}

void CheckWindows(const Facts& facts, Builder& out) {
  const platform::FirewallFacts& firewall = facts.firewall;
  if (!firewall.networks_known) {
    out.Add(Cause::kNetworksUnknown, Weight::kUnsure, "无法读出所连网络的类别。",
            "无法读出所连网络的类别（" + firewall.networks_reason + "）。");
  }
  // One finding per class of network: the firewall decides by profile, not by network.
  std::vector<NetworkCategory> said;
  for (const platform::ConnectedNetwork& network : firewall.networks) {
    if (std::find(said.begin(), said.end(), network.category) != said.end()) continue;
    said.push_back(network.category);
    std::vector<std::string> names;
    for (const platform::ConnectedNetwork& other : firewall.networks) {
      if (other.category != network.category || other.name.empty()) continue;
      // Names are gathered from every network of this class, with unnamed ones skipped and
      // duplicates dropped; with none, a generic phrase stands in.
      if (std::find(names.begin(), names.end(), other.name) == names.end()) names.push_back(other.name);
    }
    std::string name = names.empty() ? "" : Joined(names);
    std::string where = (names.empty() ? std::string("所连的网络") : "网络“" + name + "”") + "（" +
                        CategoryName(network.category) + "）";
    // name feeds the public-network headline, while the longer where, with its class, goes into
    // the text.
    CheckWindowsProfile(facts, names.empty() ? "所连的网络" : "网络“" + name + "”", where,
                        network.category, out);
  }
  // Profiles the probe answered for without a network of that class being listed.
  for (const platform::FirewallState& state : firewall.firewalls) {
    // said already holds every class handled above, so each profile is judged once.
    if (std::find(said.begin(), said.end(), state.profile) != said.end()) continue;
    said.push_back(state.profile);
    std::string where = std::string(CategoryName(state.profile)) + "的配置";
    CheckWindowsProfile(facts, where, where, state.profile, out);
  }
}

void CheckLinux(const Facts& facts, Builder& out) {
  std::string port = std::to_string(facts.port);
  bool any_on = false;
  for (const platform::FirewallState& state : facts.firewall.firewalls) {
    switch (state.inbound) {
      // A firewall that is off adds nothing and leaves any_on false.
      case InboundVerdict::kOff:
        break;
      case InboundVerdict::kAllowed:
        any_on = true;
        out.Add(Cause::kFirewallAllows, Weight::kFine, state.name + " 允许端口" + port + "。",
                state.name + " 防火墙开着，允许连接端口" + port + "。");
        break;
      case InboundVerdict::kBlocked:
        any_on = true;
        out.Add(Cause::kFirewallBlocks, Weight::kProblem,
                state.name + " 挡住了端口" + port + "：请运行 " + state.open_command,
                state.name + " 防火墙开着，挡住了端口" + port + "，手机打不开。放行的命令：" +
                    state.open_command);
        break;
      case InboundVerdict::kUnknown:
        any_on = true;
        out.Add(Cause::kFirewallUnknown, Weight::kUnsure,
                "无法查看 " + state.name + " 是否挡住端口" + port + "：请用 " + state.check_command + " 查看。",
                "无法查看 " + state.name + " 是否挡住端口" + port +
                    (state.reason.empty() ? "" : "（" + state.reason + "）") + "。请用 " +
                    state.check_command + " 查看；若挡住了，放行的命令：" + state.open_command);
        break;
    }
  }
  // Also reached when the probe listed no firewalls at all.
  if (!any_on) {
    out.Add(Cause::kNoFirewall, Weight::kFine, "没有发现开着的防火墙。",
            "没有发现开着的防火墙（ufw、firewalld、nftables）挡住端口" + port + "。");
  }
}

void CheckFirewall(const Facts& facts, Builder& out) {
  if (!facts.firewall_answered) {
    std::string how = facts.windows
                          ? std::string("若手机打不开，") + kButtonHint + "。"
                          : "请用 sudo ufw status、sudo firewall-cmd --list-all 或 sudo nft list "
                            "ruleset 查看。";
    out.Add(Cause::kFirewallUnknown, Weight::kUnsure,
            facts.windows ? "防火墙检查没有按时完成：手机打不开时请点右边的按钮。"
                          : "防火墙检查没有按时完成，无法判断防火墙是否挡住手机。",
            "防火墙检查没有在" + std::to_string(facts.firewall_limit_seconds) +
                "秒内完成，无法判断防火墙是否挡住手机。" + how);
    // The button is offered only on Windows; the Linux text gives commands instead.
    out.result().offer_rule_button = facts.windows;
    return;
  }
  if (facts.windows) {
    CheckWindows(facts, out);
  } else {
    CheckLinux(facts, out);
  }
}

}  // namespace

Diagnosis Diagnose(const Facts& facts) {
  Builder out;
  // Added first, so among problems the stable sort keeps it at the front.
  if (!facts.listening) {
    std::string port = std::to_string(facts.port);
    out.Add(Cause::kPortInUse, Weight::kProblem,
            "端口" + port + "被别的程序占用，服务没能开始：请关掉那个程序，或在配置.ini里换端口。",
            "端口" + port + "已被别的程序占用（或不允许使用），本程序没能开始服务，手机打不开。"
            "请关掉占用它的程序（例如本程序的另一个窗口），或在配置.ini里把端口改为别的数字，"
            "再重新打开本程序。");
  }
  CheckAddresses(facts, out);
  CheckWhitelist(facts, out);
  // Without a listener the firewall is not examined; the port message already explains the
  // failure.
  if (facts.listening) CheckFirewall(facts, out);
  return out.Done();
}

std::string WindowLine(const Diagnosis& diagnosis) {
  // Because of the sorted order, a fine front message means every message is fine.
  if (diagnosis.messages.empty() || diagnosis.messages.front().weight == Weight::kFine)
    return "网络检查：没有发现挡住手机的问题。";
  int more = -1;
  // Counts non-fine messages, less the front one shown: [problem, unsure, fine] gives 1, so the
  // line adds 另有1项.
  for (const Message& message : diagnosis.messages) more += message.weight != Weight::kFine;
  std::string line = "网络检查：" + diagnosis.messages.front().headline;
  if (more > 0) line += "（另有" + std::to_string(more) + "项，见记录）";
  return line;
}

std::string SilenceNotice(const Diagnosis& diagnosis, int waited_seconds) {
  // Whole minutes of at least one are shown as minutes: 120 gives 2分钟, 90 gives 90秒.
  std::string waited = waited_seconds >= 60 && waited_seconds % 60 == 0
                           ? std::to_string(waited_seconds / 60) + "分钟"
                           : std::to_string(waited_seconds) + "秒";
  std::string text = "开始服务" + waited + "了，还没有手机连上这台电脑。";
  int listed = 0;
  for (const Message& message : diagnosis.messages) {
    // Since fine messages sort last, stopping at the first one lists only problems and unsure
    // checks, at most three.
    if (message.weight == Weight::kFine || listed == 3) break;
    text += (listed == 0 ? "最可能的原因：" : "；另外：") + message.text;
    ++listed;
  }
  if (listed == 0) text += "电脑这边没有发现问题。";
  text += "请在手机上检查：是否连着和电脑相同的Wi-Fi（不是访客网络）；有的路由器开着“AP隔离”"
          "（无线隔离），手机和电脑会互相连不上，需要在路由器设置里关掉；网址要完整输入，包括"
          "冒号后面的端口号。";
  return text;
}

bool FromThisMachine(const std::string& remote, const std::string& local) {
  // Equal to the local address, any 127. address, or the IPv6 loopback ::1 counts as this machine.
  return remote == local || remote.compare(0, 4, "127.") == 0 || remote == "::1";
}

}  // namespace diagnosis
