#pragma once
#include <cstdint>
#include <string_view>

// A file's own time, as the browser knows it (File.lastModified: milliseconds since
// 1970-01-01 UTC), kept on the stored file and compared with what download/ holds. Pure
// functions; the clock is passed in.

namespace transfer {

/// 1980-01-01T00:00:00Z: older times are a camera's or browser's unset clock.
constexpr std::int64_t kEarliestFileTimeMs = 315532800000LL;
/// A time more than this ahead of the PC's clock is not believed.
constexpr std::int64_t kFileTimeAheadMs = 24LL * 3600 * 1000;

/// The time in `text` (decimal milliseconds) when it is one a file can truly have: from
/// 1980 on and at most a day past `now_ms`. False for anything else: empty, not a number,
/// negative (some browsers send 1601-01-01), too old or too far ahead.
bool UsableFileTime(std::string_view text, std::int64_t now_ms, std::int64_t& ms);

/// Milliseconds since 1970-01-01 UTC by the system clock.
std::int64_t UnixMsNow();

/// Whether a file time held on disk (`held_ms`) stands for the time a client gave
/// (`asked_ms`): the same whole second, or less than 2 seconds apart where the volume keeps
/// only even seconds (`coarse`, FAT), which rounds either way.
bool SameFileTime(std::int64_t held_ms, std::int64_t asked_ms, bool coarse);

}  // namespace transfer
