/*
 * Keeps, under one mutex, the last large upload's bytes and seconds for each address, newest at
 * the back. NoteUploadSpeed ignores small or untimed uploads and moves a repeated address to the
 * back. LastUploadSpeed copies out a match.
 */
#include "transfer/upload_speed.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace transfer {
namespace {

constexpr std::int64_t kSmallestTimed = 1 << 20;  // below this, the round trips decide
constexpr std::size_t kAddressesKept = 64;

std::mutex speed_mutex;
std::deque<std::pair<std::string, UploadSpeed>> speeds;  // guarded by speed_mutex; newest last

}  // namespace

void NoteUploadSpeed(const std::string& address, std::int64_t bytes, double seconds) {
  if (address.empty() || bytes < kSmallestTimed || seconds <= 0) return;
  std::lock_guard<std::mutex> guard(speed_mutex);
  for (auto it = speeds.begin(); it != speeds.end(); ++it) {
    if (it->first == address) {
      speeds.erase(it);
      break;
    }
  }
  speeds.emplace_back(address, UploadSpeed{bytes, seconds});
  // Only a new address can push the size past 64, so the least recently noted address is dropped.
  if (speeds.size() > kAddressesKept) speeds.pop_front();
}

bool LastUploadSpeed(const std::string& address, UploadSpeed& speed) {
  std::lock_guard<std::mutex> guard(speed_mutex);
  for (const auto& entry : speeds) {
    if (entry.first != address) continue;
    speed = entry.second;
    return true;
  }
  return false;
}

}  // namespace transfer
