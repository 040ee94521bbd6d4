/*
 * Reports, for each network profile that matters, whether inbound TCP to a given port or to this
 * program gets through the Windows firewall; AddFirewallRule asks for elevation and runs netsh to
 * add an allow rule. Probing starts COM, fills FirewallFacts with the connected networks, and
 * ReadFirewall then picks profiles from them, reads the relevant inbound rules once with ReadRules
 * and judges each profile in ProfileState. Failures travel as reason texts on the facts rather
 * than as errors. ComRef, Bstr and ComScope give back interfaces, strings and COM setup when they
 * leave scope.
 */
#include "platform/firewall.hpp"

#include <windows.h>
#include <initguid.h>  // the GUIDs of the two COM services below, defined here
#include <netfw.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <vector>

#include "platform/encoding.hpp"

// Windows: the Network List Manager says how each connected network is classed, and the
// firewall's COM policy whether this program or its port may be reached on that profile.
// Each call sets up COM on its own thread and lets go of every interface it took.

namespace platform {
namespace {

constexpr char kFirewallName[] = "Windows 防火墙";
constexpr long kAnyProtocol = 256;  // "any protocol": mingw's header has no name for it

// Releases a COM interface when it leaves scope.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  // Hands &p to a call that fills it; in this file it is only used on a fresh ComRef.
  T** put() { return &p; }
  T* operator->() const { return p; }
};

// Frees a BSTR when it leaves scope.
struct Bstr {
  BSTR text = nullptr;
  ~Bstr() { SysFreeString(text); }
  // SysStringLen keeps the full length; a null BSTR gives an empty string.
  std::wstring Wide() const { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }
};

struct ComScope {
  HRESULT result;
  // The result is kept so the destructor uninitializes only after a successful start, including
  // S_FALSE for a thread already set up in the same mode.
  explicit ComScope(DWORD model) : result(CoInitializeEx(nullptr, model)) {}
  ~ComScope() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
};

std::string Gbk(const std::wstring& wide) {
  return FromUtf16Units(std::u16string(wide.begin(), wide.end()), kGbkCodePage);
}

std::string HresultText(HRESULT result) {
  char text[16];
  // "0x" plus eight hex digits and the terminator fit in 16 bytes; a result of 5 prints as
  // 0x00000005.
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::wstring ProgramPath() {
  wchar_t path[MAX_PATH * 2];
  // On failure the length is 0 and the path is empty; a longer path comes back cut to the buffer.
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return std::wstring(path, length);
}

// netsh's arguments for the rule the button adds: this program, TCP, private networks only.
std::wstring RuleParameters() {
  // The rule names the program, not the port, and is limited to the private profile.
  return L"advfirewall firewall add rule name=\"lanxfer\" dir=in action=allow protocol=TCP "
         L"profile=private enable=yes program=\"" + ProgramPath() + L"\"";
}

NetworkCategory CategoryOf(NLM_NETWORK_CATEGORY category) {
  switch (category) {
    case NLM_NETWORK_CATEGORY_PUBLIC: return NetworkCategory::kPublic;
    case NLM_NETWORK_CATEGORY_PRIVATE: return NetworkCategory::kPrivate;
    case NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED: return NetworkCategory::kDomain;
  }
  // Any other category, including unknown, is reported as unknown.
  return NetworkCategory::kUnknown;
}

long ProfileBit(NetworkCategory category) {
  switch (category) {
    case NetworkCategory::kPublic: return NET_FW_PROFILE2_PUBLIC;
    case NetworkCategory::kPrivate: return NET_FW_PROFILE2_PRIVATE;
    case NetworkCategory::kDomain: return NET_FW_PROFILE2_DOMAIN;
    // Unknown has no profile bit, so it gives 0.
    default: return 0;
  }
}

// Leaves networks_known false, with a reason, when the list cannot be had; names or categories
// that cannot be read keep their defaults.
void ReadNetworks(FirewallFacts& facts) {
  ComRef<INetworkListManager> manager;
  HRESULT result = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                    IID_INetworkListManager, reinterpret_cast<void**>(manager.put()));
  if (FAILED(result)) {
    facts.networks_reason = "网络列表服务不能打开（" + HresultText(result) + "）";
    return;
  }
  ComRef<IEnumNetworks> networks;
  result = manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, networks.put());
  if (FAILED(result) || !networks.p) {
    facts.networks_reason = "网络列表服务没有给出网络（" + HresultText(result) + "）";
    return;
  }
  // At most 64 networks are read; the loop stops at the first Next that does not return exactly
  // one.
  for (int i = 0; i < 64; ++i) {
    ComRef<INetwork> network;
    ULONG fetched = 0;
    if (networks->Next(1, network.put(), &fetched) != S_OK || fetched != 1) break;
    ConnectedNetwork entry;
    Bstr name;
    if (SUCCEEDED(network->GetName(&name.text))) entry.name = Gbk(name.Wide());
    NLM_NETWORK_CATEGORY category;
    if (SUCCEEDED(network->GetCategory(&category))) entry.category = CategoryOf(category);
    facts.networks.push_back(entry);
  }
  facts.networks_known = true;
}

// One inbound rule as far as it matters here.
struct InboundRule {
  bool allow = false;
  long profiles = 0;
  bool names_program = false;  // its program is this one; false also when it names none
  bool any_program = false;
  bool names_port = false;     // TCP (or any protocol) and its local ports hold ours
};

// An empty list or "*" means every port. Otherwise items are separated by commas, each a port or a
// low-high range: for "80,5000-5100" and port 5050, item 80 gives 80..80 and misses, then
// 5000..5100 holds it. An item that does not start with a number gives 0 and never matches.
bool PortsHold(const std::wstring& ports, std::uint16_t port) {
  if (ports.empty() || ports == L"*") return true;
  std::size_t start = 0;
  while (start <= ports.size()) {
    std::size_t comma = ports.find(L',', start);
    std::wstring item = ports.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    std::size_t dash = item.find(L'-');
    long low = wcstol(item.c_str(), nullptr, 10);
    long high = dash == std::wstring::npos ? low : wcstol(item.c_str() + dash + 1, nullptr, 10);
    if (low > 0 && low <= port && port <= high) return true;
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return false;
}

bool SamePath(const std::wstring& rule_path, const std::wstring& program) {
  wchar_t expanded[MAX_PATH * 2];
  DWORD length = ExpandEnvironmentStringsW(rule_path.c_str(), expanded, MAX_PATH * 2);
  // The expanded text is used only when it fit; otherwise the rule's path is compared as written.
  std::wstring path = length > 0 && length <= MAX_PATH * 2 ? std::wstring(expanded) : rule_path;
  // Ordinal comparison ignoring case, as Windows paths ignore case.
  return CompareStringOrdinal(path.c_str(), -1, program.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// False, with `reason` set, when the rules cannot be listed.
bool ReadRules(INetFwPolicy2* policy, std::uint16_t port, std::vector<InboundRule>& out,
               std::string& reason) {
  ComRef<INetFwRules> rules;
  HRESULT result = policy->get_Rules(rules.put());
  ComRef<IUnknown> listing;
  // Each step runs only after the one before succeeded, so the reason carries the first failing
  // result.
  if (SUCCEEDED(result) && rules.p) result = rules->get__NewEnum(listing.put());
  ComRef<IEnumVARIANT> items;
  if (SUCCEEDED(result) && listing.p)
    result = listing->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.put()));
  if (FAILED(result) || !items.p) {
    reason = "防火墙规则读不出来（" + HresultText(result) + "）";
    return false;
  }
  const std::wstring program = ProgramPath();
  // At most 100,000 rules are looked at.
  for (int i = 0; i < 100000; ++i) {
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
    ComRef<INetFwRule> rule;
    if (item.vt == VT_DISPATCH && item.pdispVal)
      item.pdispVal->QueryInterface(IID_INetFwRule, reinterpret_cast<void**>(rule.put()));
    VariantClear(&item);
    if (!rule.p) continue;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    // Disabled and outbound rules are skipped, as are rules whose state cannot be read.
    if (FAILED(rule->get_Enabled(&enabled)) || !enabled) continue;
    if (FAILED(rule->get_Direction(&direction)) || direction != NET_FW_RULE_DIR_IN) continue;
    InboundRule entry;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    // Getters that fail leave the defaults: block, no profiles, any protocol, no program, all
    // ports.
    rule->get_Action(&action);
    entry.allow = action == NET_FW_ACTION_ALLOW;
    rule->get_Profiles(&entry.profiles);
    long protocol = kAnyProtocol;
    rule->get_Protocol(&protocol);
    Bstr application, ports;
    rule->get_ApplicationName(&application.text);
    rule->get_LocalPorts(&ports.text);
    std::wstring path = application.Wide();
    entry.any_program = path.empty();
    entry.names_program = !path.empty() && SamePath(path, program);
    entry.names_port = (protocol == NET_FW_IP_PROTOCOL_TCP || protocol == kAnyProtocol) &&
                       PortsHold(ports.Wide(), port);
    // Only rules for this program or for all programs, that also cover TCP and the port, are kept.
    if ((entry.names_program || entry.any_program) && entry.names_port) out.push_back(entry);
  }
  return true;
}

// Checks run in order: the firewall switch, block-all, the default inbound action, then the rules;
// the first that decides returns. open_command is set before any return, so every state carries
// the netsh command.
FirewallState ProfileState(INetFwPolicy2* policy, NetworkCategory category,
                           const std::vector<InboundRule>* rules, const std::string& rules_reason) {
  FirewallState state;
  state.name = kFirewallName;
  state.profile = category;
  state.open_command = Gbk(L"netsh " + RuleParameters());
  const auto profile = static_cast<NET_FW_PROFILE_TYPE2>(ProfileBit(category));
  VARIANT_BOOL enabled = VARIANT_FALSE;
  HRESULT result = policy->get_FirewallEnabled(profile, &enabled);
  if (FAILED(result)) {
    state.reason = "防火墙的开关读不出来（" + HresultText(result) + "）";
    return state;
  }
  if (!enabled) {
    state.inbound = InboundVerdict::kOff;
    return state;
  }
  VARIANT_BOOL block_all = VARIANT_FALSE;
  if (SUCCEEDED(policy->get_BlockAllInboundTraffic(profile, &block_all)) && block_all) {
    state.inbound = InboundVerdict::kBlocked;
    state.reason = "这个配置文件设为阻止所有传入连接";
    return state;
  }
  NET_FW_ACTION fallback = NET_FW_ACTION_BLOCK;
  if (SUCCEEDED(policy->get_DefaultInboundAction(profile, &fallback)) &&
      fallback == NET_FW_ACTION_ALLOW) {
    state.inbound = InboundVerdict::kAllowed;
    return state;
  }
  // A null list means ReadRules failed; the verdict stays at its default and its reason is passed
  // on.
  if (!rules) {
    state.reason = rules_reason;
    return state;
  }
  // A block rule wins over any allow rule, as the firewall itself decides.
  bool allowed = false, blocked = false;
  for (const InboundRule& rule : *rules) {
    // A rule counts for this profile when its mask holds the profile's bit or equals the
    // all-profiles mask.
    if (!(rule.profiles & ProfileBit(category)) && rule.profiles != NET_FW_PROFILE2_ALL) continue;
    (rule.allow ? allowed : blocked) = true;
  }
  // With default inbound blocking, no matching rule means blocked; one allow and one block rule
  // also give blocked.
  state.inbound = allowed && !blocked ? InboundVerdict::kAllowed : InboundVerdict::kBlocked;
  return state;
}

void ReadFirewall(std::uint16_t port, FirewallFacts& facts) {
  ComRef<INetFwPolicy2> policy;
  HRESULT result = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_INetFwPolicy2, reinterpret_cast<void**>(policy.put()));
  if (FAILED(result)) {
    FirewallState state;
    state.name = kFirewallName;
    state.reason = "防火墙设置不能打开（" + HresultText(result) + "）";
    facts.firewalls.push_back(state);
    return;
  }
  // The profiles that matter: those of the connected networks, else the ones in force now.
  std::vector<NetworkCategory> profiles;
  // Categories are taken once each and unknown ones skipped: two private networks and one public
  // give private, then public.
  for (const ConnectedNetwork& network : facts.networks) {
    bool seen = false;
    for (NetworkCategory p : profiles) seen = seen || p == network.category;
    if (!seen && network.category != NetworkCategory::kUnknown) profiles.push_back(network.category);
  }
  if (profiles.empty()) {
    long current = 0;
    // A failing read leaves the mask 0, which adds nothing.
    policy->get_CurrentProfileTypes(&current);
    // Profiles in force are added in the order domain, private, public.
    for (NetworkCategory c : {NetworkCategory::kDomain, NetworkCategory::kPrivate, NetworkCategory::kPublic})
      if (current & ProfileBit(c)) profiles.push_back(c);
  }
  if (profiles.empty()) profiles.push_back(NetworkCategory::kPublic);  // what Windows assumes
  std::vector<InboundRule> rules;
  std::string rules_reason;
  // Rules are read once and shared by every profile judged below.
  bool rules_read = ReadRules(policy.p, port, rules, rules_reason);
  for (NetworkCategory category : profiles)
    facts.firewalls.push_back(ProfileState(policy.p, category, rules_read ? &rules : nullptr, rules_reason));
}

}  // namespace

// The second argument is not used here.
FirewallFacts ProbeFirewall(std::uint16_t port, int) {
  FirewallFacts facts;
  facts.windows = true;
  ComScope com(COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means the thread already runs COM in another mode; COM still works, so the
  // probe goes on, and ComScope will not uninitialize.
  if (FAILED(com.result) && com.result != RPC_E_CHANGED_MODE) {
    facts.networks_reason = "COM 不能启动（" + HresultText(com.result) + "）";
    FirewallState state;
    state.name = kFirewallName;
    state.reason = facts.networks_reason;
    facts.firewalls.push_back(state);
    return facts;
  }
  ReadNetworks(facts);
  ReadFirewall(port, facts);
  return facts;
}

bool AddFirewallRule(int limit_ms) {
  ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);  // ShellExecuteEx asks for it
  std::wstring parameters = RuleParameters();
  SHELLEXECUTEINFOW run = {};
  run.cbSize = sizeof(run);
  // NOCLOSEPROCESS returns the process handle to wait on; NOASYNC makes the call finish before
  // returning.
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  run.lpVerb = L"runas";  // the one UAC prompt
  run.lpFile = L"netsh.exe";
  run.lpParameters = parameters.c_str();
  run.nShow = SW_HIDE;
  // Declining the UAC prompt makes ShellExecuteExW fail, so the result is false.
  if (!ShellExecuteExW(&run) || !run.hProcess) return false;
  DWORD code = 1;
  // When the wait runs out, the handle is closed without waiting longer and the answer is false,
  // even if netsh succeeds later.
  bool finished = WaitForSingleObject(run.hProcess, static_cast<DWORD>(limit_ms)) == WAIT_OBJECT_0;
  if (finished) GetExitCodeProcess(run.hProcess, &code);
  CloseHandle(run.hProcess);
  // code starts at 1 so that an exit code that could not be read is never taken for success.
  return finished && code == 0;
}

// Always true here: netsh through a UAC prompt is the way the rule is added.
bool CanAddFirewallRule() { return true; }

}  // namespace platform
