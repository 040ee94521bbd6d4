/*
 * Keeps the process-wide settings object and two snapshot values, the whitelist and the machine's
 * own names. Each snapshot is replaced whole under its mutex, and readers get a shared pointer
 * that stays valid after the lock drops.
 */
#include "support/shared_state.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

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
  // The new list is built before the lock is taken, so readers wait only for the pointer swap.
  auto fresh = std::make_shared<const AddressList>(std::move(entries));
  std::lock_guard<std::mutex> guard(whitelist_mutex);
  whitelist = std::move(fresh);
}

namespace {
// Never destroyed: the domain lookup's thread may still answer while the process ends.
struct OwnNamesHolder {
  std::mutex own_names_mutex;
  std::shared_ptr<const OwnNames> names =  // guarded by own_names_mutex
      std::make_shared<const OwnNames>();
};
OwnNamesHolder& OwnNamesHeld() {
  // Never deleted, so it outlives static destruction; initialising the local static is thread
  // safe.
  static OwnNamesHolder* holder = new OwnNamesHolder;
  return *holder;
}
}  // namespace

std::shared_ptr<const OwnNames> CurrentOwnNames() {
  OwnNamesHolder& held = OwnNamesHeld();
  std::lock_guard<std::mutex> guard(held.own_names_mutex);
  return held.names;
}

void ReplaceOwnNames(OwnNames names) {
  auto fresh = std::make_shared<const OwnNames>(std::move(names));
  OwnNamesHolder& held = OwnNamesHeld();
  std::lock_guard<std::mutex> guard(held.own_names_mutex);
  held.names = std::move(fresh);
}

// Linear scan with exact string equality.
bool MatchWhitelist(const AddressList& list, const std::string& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace support
