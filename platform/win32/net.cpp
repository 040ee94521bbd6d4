#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/encoding.hpp"
#include "platform/net.hpp"

// Adapters with their types and names from GetAdaptersAddresses; the default route's adapter
// is the one the routing table picks for a public address (GetBestInterface asks the table,
// nothing is sent), or, failing that, the adapter with a gateway and the lowest metric.

namespace platform {
namespace {

// Any public address: only the routing table is consulted.
constexpr unsigned char kPublicAddress[4] = {8, 8, 8, 8};

std::string Gbk(const wchar_t* wide) {
  if (!wide) return {};
  return FromUtf16Units(std::u16string(wide, wide + std::wcslen(wide)), kGbkCodePage);
}

InterfaceKind KindOf(const IP_ADAPTER_ADDRESSES& adapter) {
  switch (adapter.IfType) {
    case IF_TYPE_ETHERNET_CSMACD:
    case IF_TYPE_IEEE80211:
      return InterfaceKind::kPhysical;  // Hyper-V and VPN adapters say so only in their names
    case IF_TYPE_TUNNEL:
    case IF_TYPE_PPP:
      return InterfaceKind::kTunnel;
    case IF_TYPE_PROP_VIRTUAL:
      return InterfaceKind::kVirtual;
    default:
      return InterfaceKind::kOther;
  }
}

bool Listed(std::vector<unsigned char>& buffer) {
  ULONG size = 16 * 1024;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                                               GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
  }
  return result == NO_ERROR;
}

// The index of the interface the default route leaves by; 0 when there is none.
DWORD DefaultRouteIndex(const IP_ADAPTER_ADDRESSES* adapters) {
  IPAddr destination;
  static_assert(sizeof destination == sizeof kPublicAddress, "an IPv4 address");
  std::memcpy(&destination, kPublicAddress, sizeof destination);
  DWORD index = 0;
  if (GetBestInterface(destination, &index) == NO_ERROR && index != 0) return index;
  ULONG best_metric = 0;
  for (const auto* adapter = adapters; adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || !adapter->FirstGatewayAddress) continue;
    if (index == 0 || adapter->Ipv4Metric < best_metric) {
      index = adapter->IfIndex;
      best_metric = adapter->Ipv4Metric;
    }
  }
  return index;
}

}  // namespace

void ListInterfaceAddresses(std::vector<InterfaceAddress>& addresses) {
  addresses.clear();
  std::vector<unsigned char> buffer;
  if (!Listed(buffer)) return;
  const auto* adapters = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
  const DWORD default_index = DefaultRouteIndex(adapters);
  for (const auto* adapter = adapters; adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
      continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      if (!address || address->sin_family != AF_INET) continue;
      const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr);
      if (bytes[0] == 127) continue;
      InterfaceAddress entry;
      entry.address = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                      std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
      entry.name = Gbk(adapter->FriendlyName);
      entry.description = Gbk(adapter->Description);
      entry.default_route = default_index != 0 && adapter->IfIndex == default_index;
      entry.kind = KindOf(*adapter);
      addresses.push_back(std::move(entry));
    }
  }
}

namespace {

std::string ComputerNameGbk(COMPUTER_NAME_FORMAT format) {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(format, name, &size)) return "";
  std::u16string units(reinterpret_cast<const char16_t*>(name), size);
  std::string gbk;
  if (!Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, gbk)) return "";
  return gbk;
}

}  // namespace

std::string HostName() { return ComputerNameGbk(ComputerNameDnsHostname); }

// The primary DNS suffix, a setting of the system: read without asking the network.
std::string DnsDomain() { return ComputerNameGbk(ComputerNameDnsDomain); }

}  // namespace platform
