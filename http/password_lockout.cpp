#include "http/password_lockout.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex lockout_mutex;
// Times of the recent wrong tries per remote address; guarded by lockout_mutex.
std::unordered_map<std::string, std::deque<Clock::time_point>> wrong_tries;

void DropOld(std::deque<Clock::time_point>& tries, Clock::time_point now) {
  while (!tries.empty() && now - tries.front() >= kLockoutWindow) tries.pop_front();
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

void NoteWrongPassword(const std::string& remote_address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lockout_mutex);
  auto& tries = wrong_tries[remote_address];
  DropOld(tries, now);
  // Keep the count bounded: once locked out, a try only moves the lockout on.
  if (static_cast<int>(tries.size()) >= kWrongTriesAllowed) tries.pop_front();
  tries.push_back(now);
  // A flood of addresses must not grow the table without end.
  if (wrong_tries.size() > 4096) wrong_tries.clear();
}

}  // namespace http
