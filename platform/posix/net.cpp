#include "platform/net.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/encoding.hpp"

namespace platform {

// Resolving the host name gives 127.0.1.1 on Debian, a URL no phone can reach: the
// interfaces' own addresses are what visitors type.
void ListLocalAddresses(std::vector<std::string>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    addresses.push_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                        std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
  }
  freeifaddrs(list);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::u16string units;  // names are UTF-8 here
  std::string gbk;
  if (!MultiByteToUtf16(name, kUtf8CodePage, Conversion::kStrict, units) ||
      !Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, gbk)) {
    return "";
  }
  return gbk;
}

}  // namespace platform
