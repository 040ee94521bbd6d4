#pragma once
#include <cstdint>

namespace transfer {

/// Bytes a writer's view covers beyond the range it was placed for.
constexpr std::int32_t kWindowSize = 81920;

/// Where a view for a range goes: from kWindowSize / 2 bytes before the range's position
/// (not below 0) over kWindowSize plus the range's length (not past the end of the file),
/// mapped from `aligned_offset`, the view's offset rounded down to the granularity.
struct ViewWindow {
  std::int64_t offset = 0;          // file offset of the view's usable start
  std::int64_t length = 0;          // usable bytes from `offset`; <= 0 means nothing to map
  std::int64_t delta = 0;           // offset - aligned_offset
  std::int64_t aligned_offset = 0;  // where the mapping starts
};

/// Pure arithmetic: `file_size` is the logical size the view must stay within.
ViewWindow PlaceView(std::int64_t position, std::int64_t length, std::int64_t file_size,
                     std::int64_t granularity);

}  // namespace transfer
