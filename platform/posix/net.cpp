#include "platform/net.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/encoding.hpp"

// Resolving the host name gives 127.0.1.1 on Debian, a URL no phone can reach: the
// interfaces' own addresses are what visitors type. Their kinds come from sysfs, their
// default route from the main routing table; both are read again on every call, since a
// laptop moves between networks.

namespace platform {
namespace {

std::string DottedDecimal(const sockaddr* address) {
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// System names are UTF-8 here; "" when one has no GBK form.
std::string Utf8NameToGbk(std::string_view utf8) {
  std::u16string units;
  std::string gbk;
  if (!MultiByteToUtf16(utf8, kUtf8CodePage, Conversion::kStrict, units) ||
      !Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, gbk)) {
    return "";
  }
  return gbk;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

long ReadNumber(const std::string& path) {
  std::ifstream file(path);
  long value = -1;
  if (!(file >> value)) return -1;
  return value;
}

// The interface whose default route in the main table has the lowest metric, the one the
// kernel picks; "" when there is none.
std::string DefaultRouteInterface() {
  std::ifstream routes("/proc/net/route");
  std::string line, best;
  unsigned long best_metric = ULONG_MAX;
  std::getline(routes, line);  // the column titles
  for (int row = 0; row < 100000 && std::getline(routes, line); ++row) {
    std::istringstream fields(line);
    std::string name;
    unsigned long destination = 1, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0, mask = 1;
    if (!(fields >> name >> std::hex >> destination >> gateway >> flags >> std::dec >> refs >>
          use >> metric >> std::hex >> mask))
      continue;
    const unsigned long kRouteUp = 0x1;  // RTF_UP
    if (destination != 0 || mask != 0 || !(flags & kRouteUp)) continue;
    if (best.empty() || metric < best_metric) {
      best = name;
      best_metric = metric;
    }
  }
  return best;
}

// sysfs shows the devices of the network namespace it was mounted in; a program started
// in another namespace without its own mount would read a stranger's attributes.
bool SysfsDescribes(const std::string& name) {
  unsigned index = if_nametoindex(name.c_str());
  return index != 0 && ReadNumber("/sys/class/net/" + name + "/ifindex") == static_cast<long>(index);
}

InterfaceKind KindOf(const std::string& name, unsigned flags) {
  if (flags & IFF_POINTOPOINT) return InterfaceKind::kTunnel;
  if (!SysfsDescribes(name)) return InterfaceKind::kOther;
  const std::string dir = "/sys/class/net/" + name;
  long type = ReadNumber(dir + "/type");
  bool ethernet_like = type == ARPHRD_ETHER || type == ARPHRD_INFINIBAND ||
                       (type >= ARPHRD_IEEE80211 && type <= ARPHRD_IEEE80211_RADIOTAP);
  if (!ethernet_like || Exists(dir + "/tun_flags")) return InterfaceKind::kTunnel;  // tun, tap, ppp, GRE, WireGuard
  if (Exists(dir + "/bridge")) return InterfaceKind::kVirtual;
  // Hardware adapters hang off a bus; software ones live under /sys/devices/virtual.
  if (Exists(dir + "/device") && !Exists("/sys/devices/virtual/net/" + name))
    return InterfaceKind::kPhysical;
  return InterfaceKind::kOther;
}

}  // namespace

void ListInterfaceAddresses(std::vector<InterfaceAddress>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  const std::string default_interface = DefaultRouteInterface();
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    InterfaceAddress address;
    address.address = DottedDecimal(entry->ifa_addr);
    const std::string label = entry->ifa_name;
    const std::string device = label.substr(0, label.find(':'));  // "eth0:1" is eth0's
    address.name = Utf8NameToGbk(label);
    address.default_route = !default_interface.empty() && device == default_interface;
    address.kind = KindOf(device, entry->ifa_flags);
    addresses.push_back(std::move(address));
  }
  freeifaddrs(list);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return Utf8NameToGbk(name);
}

std::string DnsDomain() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "";
  const std::string host = name;
  const std::string label = host.substr(0, host.find('.'));
  std::string full = host;
  if (host.find('.') == std::string::npos) {
    // As hostname --fqdn: the canonical name the resolver (hosts file, DNS) gives the host.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
    if (found->ai_canonname) full = found->ai_canonname;
    freeaddrinfo(found);
  }
  // Only the domain of this very name: a canonical name of another host says nothing.
  if (full.size() <= label.size() + 1 || full[label.size()] != '.' ||
      strncasecmp(full.c_str(), label.c_str(), label.size()) != 0)
    return "";
  return Utf8NameToGbk(full.substr(label.size() + 1));
}

}  // namespace platform
