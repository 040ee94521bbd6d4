#include "http/password_lockout.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// One wrong try. The value is kept as a hash: enough to know a repeat, and a table of
// addresses that send long cookies stays small. A guess that happens to share a hash with
// an earlier wrong one goes uncounted, which gains a guesser nothing.
struct Try {
  Clock::time_point time;
  std::size_t value_hash;
};

struct Address;
using Entry = std::pair<const std::string, Address>;

struct Address {
  std::deque<Try> tries;             // within the window, oldest first
  std::list<Entry*>::iterator rank;  // its place in by_last_try
};

std::mutex lockout_mutex;
// The recent wrong tries per remote address; guarded by lockout_mutex.
std::unordered_map<std::string, Address> wrong_tries;
// The entries of wrong_tries (which never move in memory), the one whose last try is oldest
// first: as the clock only moves on, those with no try left in the window lead. Guarded by
// lockout_mutex.
std::list<Entry*> by_last_try;
// Until then every address in a full table stays locked: no room can be made, and a new
// address is refused rather than let guess uncounted. Guarded by lockout_mutex.
Clock::time_point full_of_locked_until;

void DropOld(std::deque<Try>& tries, Clock::time_point now) {
  while (!tries.empty() && now - tries.front().time >= kLockoutWindow) tries.pop_front();
}

bool Locked(const std::deque<Try>& tries) { return static_cast<int>(tries.size()) >= kWrongTriesAllowed; }

void Forget(Entry& entry) {
  by_last_try.erase(entry.second.rank);
  wrong_tries.erase(wrong_tries.find(entry.first));
}

// Frees one place in a full table: an address with no try left in the window, else the
// unlocked one tried longest ago. A locked address is never forgotten: that would unlock it.
bool MakeRoom(Clock::time_point now) {
  if (now < full_of_locked_until) return false;
  Clock::time_point first_unlock = Clock::time_point::max();
  for (Entry* entry : by_last_try) {
    std::deque<Try>& tries = entry->second.tries;
    DropOld(tries, now);
    if (!Locked(tries)) {  // those with no try left come first, so they go first
      Forget(*entry);
      return true;
    }
    first_unlock = std::min(first_unlock, tries.front().time + kLockoutWindow);
  }
  full_of_locked_until = first_unlock;
  return false;
}

void NoteTry(const std::string& remote_address, std::string_view value, bool count_repeats,
             Clock::time_point now) {
  const std::size_t hash = std::hash<std::string_view>{}(value);
  std::lock_guard<std::mutex> guard(lockout_mutex);
  auto it = wrong_tries.find(remote_address);
  if (it == wrong_tries.end()) {
    // A flood of addresses must not grow the table without end.
    if (wrong_tries.size() >= kLockoutAddresses && !MakeRoom(now)) return;
    it = wrong_tries.emplace(remote_address, Address{}).first;
    it->second.rank = by_last_try.insert(by_last_try.end(), &*it);
  }
  auto& tries = it->second.tries;
  DropOld(tries, now);
  const bool repeat = std::any_of(tries.begin(), tries.end(),
                                  [hash](const Try& t) { return t.value_hash == hash; });
  if (repeat && !count_repeats) return;
  // Keep the count bounded: once locked out, a try only moves the lockout on.
  if (Locked(tries)) tries.pop_front();
  tries.push_back(Try{now, hash});
  by_last_try.splice(by_last_try.end(), by_last_try, it->second.rank);
}

}  // namespace

bool PasswordTriesAllowed(const std::string& remote_address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lockout_mutex);
  auto it = wrong_tries.find(remote_address);
  if (it == wrong_tries.end()) {
    // No room to count this address's tries: it may not guess until there is.
    return !(wrong_tries.size() >= kLockoutAddresses && now < full_of_locked_until);
  }
  DropOld(it->second.tries, now);
  if (it->second.tries.empty()) {
    Forget(*it);
    return true;
  }
  return !Locked(it->second.tries);
}

void NoteWrongPassword(const std::string& remote_address, std::string_view value,
                       Clock::time_point now) {
  NoteTry(remote_address, value, true, now);
}

void NoteWrongCookie(const std::string& remote_address, std::string_view value,
                     Clock::time_point now) {
  NoteTry(remote_address, value, false, now);
}

}  // namespace http
