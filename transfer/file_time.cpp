#include "transfer/file_time.hpp"

#include <chrono>

#include "transfer/partial_record.hpp"

namespace transfer {
namespace {

// Whole seconds, rounded down also before 1970.
std::int64_t SecondOf(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

}  // namespace

bool UsableFileTime(std::string_view text, std::int64_t now_ms, std::int64_t& ms) {
  std::int64_t value = 0;
  if (!ParseDecimal(text, value) || value < kEarliestFileTimeMs ||
      value > now_ms + kFileTimeAheadMs) {
    return false;
  }
  ms = value;
  return true;
}

std::int64_t UnixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool SameFileTime(std::int64_t held_ms, std::int64_t asked_ms, bool coarse) {
  // FAT keeps even seconds, rounded down or up by the system that wrote them.
  if (coarse) return held_ms - asked_ms > -2000 && held_ms - asked_ms < 2000;
  return SecondOf(held_ms) == SecondOf(asked_ms);
}

}  // namespace transfer
