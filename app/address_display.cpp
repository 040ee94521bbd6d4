#include "app/address_display.hpp"

#include <atomic>
#include <thread>
#include <utility>

#include "app/address_order.hpp"
#include "platform/net.hpp"
#include "platform/window.hpp"
#include "qr/image.hpp"
#include "qr/terminal.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"

namespace app {
namespace {

std::vector<std::string> shown_addresses;  // the list on screen; window thread only
std::atomic<bool> domain_lookup_running{false};

void Show(const std::vector<std::string>& addresses) {
  shown_addresses = addresses;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    std::string url = "http://" + addresses[i] + ":" + support::Shared.listen_port;
    support::AppendLog(url + "\r\n");
    if (i == 0) platform::ShowQrImage(qr::MakeQrImage(url, 300, 300), qr::QrTerminalLines(url));
  }
  if (addresses.empty()) return;
  support::AppendLog("请在浏览器上输入上面的地址即可传输文件\r\n");
  support::AppendLog("二维码只生成了第一张网卡的IP\r\n");
}

}  // namespace

void ListLocalAddresses(std::vector<std::string>& addresses) {
  std::vector<platform::InterfaceAddress> entries;
  platform::ListInterfaceAddresses(entries);
  addresses = OrderAddresses(entries);
}

void ShowAddresses() {
  std::vector<std::string> addresses;
  ListLocalAddresses(addresses);
  Show(addresses);
}

void RefreshAddresses() {
  std::vector<std::string> addresses;
  ListLocalAddresses(addresses);
  if (addresses != shown_addresses) Show(addresses);
}

// Resolving the domain may wait on the network, so it runs on a thread of its own and no
// request ever waits for it; until it answers the names known before stand, and no second
// lookup starts while one is out.
void LearnOwnNames() {
  const std::string host = platform::HostName();
  if (support::CurrentOwnNames()->host != host) {
    support::ReplaceOwnNames({host, host.find('.') == std::string::npos ? "" : host.substr(host.find('.') + 1)});
  }
  if (domain_lookup_running.exchange(true)) return;
  std::thread([host] {
    std::string domain = platform::DnsDomain();
    support::ReplaceOwnNames({host, std::move(domain)});
    domain_lookup_running = false;
  }).detach();
}

}  // namespace app
