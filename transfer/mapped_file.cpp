/*
 * Keeps one file's mapping and its single view in step with the file's real length and its logical
 * size. GrowFile reserves length ahead of the data through Reserve, and drops the mapping first
 * because a mapping is made at the old length. MapRange reuses the current view when it covers the
 * asked range; otherwise it grows the file if asked, places a new window with PlaceView and maps
 * that window. LoadRecord runs before each use so that a resize by someone else is noticed.
 * CloseRecord trims the reserved tail.
 */
#include "transfer/mapped_file.hpp"

#include <algorithm>
#include <cstdint>

#include "transfer/view_window.hpp"

namespace transfer {
namespace {

// The view was mapped at an aligned offset, so it is unmapped from view_address minus view_delta
// over view_length plus view_delta bytes. Zeroing the fields makes ViewCovers fail until the next
// map.
void ReleaseView(MappedFileRecord& record) {
  if (record.view_address != nullptr) {
    platform::UnmapView(record.view_address - record.view_delta,
                        static_cast<std::size_t>(record.view_length + record.view_delta));
  }
  record.view_address = nullptr;
  record.view_offset = record.view_length = record.view_delta = 0;
}

bool ViewCovers(const MappedFileRecord& record, std::int64_t position, std::int64_t length) {
  return record.view_address != nullptr && position >= record.view_offset &&
         position + length <= record.view_offset + record.view_length;
}

bool EnsureMapping(MappedFileRecord& record) {
  if (record.mapping == 0) record.mapping = platform::CreateMapping(record.file, record.writable);
  return record.mapping != 0;
}

// Real length for a logical size: the size plus the current step, or exactly the size when
// the disk cannot spare the step.
bool Reserve(MappedFileRecord& record, std::int64_t new_size) {
  // Example: the first call with new_size 100 asks for 100 + 1048576 bytes and sets the next step
  // to 2 MiB. Steps double up to kMaxGrowStep. When the disk cannot spare the step, the exact size
  // is set and grow_step is left as it was.
  std::int64_t step = record.grow_step > 0 ? record.grow_step : kFirstGrowStep;
  if (platform::SetFileLength(record.file, new_size + step)) {
    record.reserved_size = new_size + step;
    record.grow_step = std::min(step * 2, kMaxGrowStep);
    return true;
  }
  if (!platform::SetFileLength(record.file, new_size)) return false;
  record.reserved_size = new_size;
  return true;
}

}  // namespace

bool LoadRecord(MappedFileRecord& record) {
  std::int64_t length = 0;
  if (!platform::GetFileLength(record.file, length)) return false;
  // Any length other than the one this writer last set means an outside resize, so that length
  // becomes both the reserved and the logical size. The position is then kept within the new size.
  if (length != record.reserved_size) {
    ReleaseMapping(record);  // the mapping was made at the old length
    record.reserved_size = record.file_size = length;
  }
  if (record.position > record.file_size) record.position = record.file_size;
  return true;
}

void ReleaseMapping(MappedFileRecord& record) {
  ReleaseView(record);
  platform::CloseMapping(record.mapping);
  record.mapping = 0;
}

bool GrowFile(MappedFileRecord& record, std::int64_t new_size) {
  if (!record.writable) return false;
  if (new_size > record.reserved_size) {
    ReleaseMapping(record);  // a mapping cannot follow a change of length
    if (!Reserve(record, new_size)) return false;
  }
  record.file_size = std::max(record.file_size, new_size);
  return true;
}

char* MapRange(MappedFileRecord& record, std::int64_t position, std::int64_t length, bool grow,
               std::int64_t granularity) {
  // This test rejects a range whose end, position plus length, would overflow int64.
  if (length <= 0 || position < 0 || length > INT64_MAX - position) return nullptr;
  if (ViewCovers(record, position, length)) {
    return record.view_address + (position - record.view_offset);
  }
  // The file grows only when the range passes the logical size. GrowFile may release the mapping,
  // and the view with it.
  if (grow && position + length > record.file_size && !GrowFile(record, position + length)) {
    return nullptr;
  }
  ReleaseView(record);
  ViewWindow window = PlaceView(position, length, record.file_size, granularity);
  if (window.length <= 0 || !EnsureMapping(record)) return nullptr;
  void* base =
      platform::MapView(record.file, record.mapping, record.writable, window.aligned_offset,
                        static_cast<std::size_t>(window.length + window.delta));
  if (base == nullptr) return nullptr;
  record.view_address = static_cast<char*>(base) + window.delta;
  record.view_offset = window.offset;
  record.view_length = window.length;
  record.view_delta = window.delta;
  // The window placed from file_size may not reach the asked range, for example when the range
  // lies past the logical size and grow was false. The answer is then nullptr.
  if (!ViewCovers(record, position, length)) return nullptr;
  return record.view_address + (position - record.view_offset);
}

void CloseRecord(MappedFileRecord& record) {
  ReleaseMapping(record);
  // Only cut a tail this writer added; a length someone else set is left alone.
  std::int64_t length = 0;
  // The file is cut only when its real length is still the one this writer set and it holds an
  // unused reserved tail.
  if (record.writable && platform::GetFileLength(record.file, length) &&
      length == record.reserved_size && length != record.file_size) {
    platform::SetFileLength(record.file, record.file_size);
  }
  platform::CloseFile(record.file);
  record.file = platform::kNoFile;
}

}  // namespace transfer
