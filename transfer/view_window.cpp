#include "transfer/view_window.hpp"

namespace transfer {

ViewWindow PlaceView(std::int64_t position, std::int64_t length, std::int64_t file_size,
                     std::int64_t granularity) {
  ViewWindow window;
  // Starting half a window back keeps nearby reads and rewrites inside the same view.
  window.offset = position - kWindowSize / 2;
  if (window.offset < 0) window.offset = 0;
  window.length = kWindowSize + length;
  if (window.length > file_size - window.offset) window.length = file_size - window.offset;
  window.delta = granularity > 0 ? window.offset % granularity : 0;
  window.aligned_offset = window.offset - window.delta;
  return window;
}

}  // namespace transfer
