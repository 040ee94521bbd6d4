#pragma once
#include <string>
#include <vector>

namespace platform {

/// The machine's IPv4 addresses in dotted-decimal form, loopback left out (interfaces that
/// are up), in the order the system lists them. Replaces the list's contents.
void ListLocalAddresses(std::vector<std::string>& addresses);

/// This machine's host name as the system gives it, in GBK; "" when it has none or it does
/// not convert.
std::string HostName();

}  // namespace platform
