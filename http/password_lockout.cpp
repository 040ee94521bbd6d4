#include "http/password_lockout.hpp"

#include <algorithm>
#include <deque>
#include <functional>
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

std::mutex lockout_mutex;
// The recent wrong tries per remote address, oldest first; guarded by lockout_mutex.
std::unordered_map<std::string, std::deque<Try>> wrong_tries;

void DropOld(std::deque<Try>& tries, Clock::time_point now) {
  while (!tries.empty() && now - tries.front().time >= kLockoutWindow) tries.pop_front();
}

void NoteTry(const std::string& remote_address, std::string_view value, bool count_repeats,
             Clock::time_point now) {
  const std::size_t hash = std::hash<std::string_view>{}(value);
  std::lock_guard<std::mutex> guard(lockout_mutex);
  auto& tries = wrong_tries[remote_address];
  DropOld(tries, now);
  const bool repeat = std::any_of(tries.begin(), tries.end(),
                                  [hash](const Try& t) { return t.value_hash == hash; });
  if (repeat && !count_repeats) return;
  // Keep the count bounded: once locked out, a try only moves the lockout on.
  if (static_cast<int>(tries.size()) >= kWrongTriesAllowed) tries.pop_front();
  tries.push_back(Try{now, hash});
  // A flood of addresses must not grow the table without end.
  if (wrong_tries.size() > 4096) wrong_tries.clear();
}

}  // namespace

bool PasswordTriesAllowed(const std::string& remote_address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lockout_mutex);
  auto it = wrong_tries.find(remote_address);
  if (it == wrong_tries.end()) return true;
  DropOld(it->second, now);
  if (it->second.empty()) {
    wrong_tries.erase(it);
    return true;
  }
  return static_cast<int>(it->second.size()) < kWrongTriesAllowed;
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
