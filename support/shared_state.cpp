#include "support/shared_state.hpp"

#include <algorithm>
#include <mutex>

namespace support {

SharedState Shared;

namespace {
std::mutex whitelist_mutex;
std::shared_ptr<const AddressList> whitelist =  // guarded by whitelist_mutex
    std::make_shared<const AddressList>();
}  // namespace

std::shared_ptr<const AddressList> CurrentWhitelist() {
  std::lock_guard<std::mutex> guard(whitelist_mutex);
  return whitelist;
}

void ReplaceWhitelist(AddressList entries) {
  auto fresh = std::make_shared<const AddressList>(std::move(entries));
  std::lock_guard<std::mutex> guard(whitelist_mutex);
  whitelist = std::move(fresh);
}

bool MatchWhitelist(const AddressList& list, const std::string& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace support
