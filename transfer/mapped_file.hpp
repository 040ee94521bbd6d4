#pragma once
#include <cstdint>

#include "platform/file_mapping.hpp"

namespace transfer {

/// One open file of the mapped writer. Owned by the writer from OpenWriter to CloseWriter and
/// touched only under the file's entry lock in WriterHandles.
///
/// The file grows ahead of the data in steps (kFirstGrowStep, doubling up to kMaxGrowStep) so
/// that an extending write rarely has to change the file's length and rebuild the mapping;
/// `file_size` is the logical size every rule works with, and the close cuts the file to it.
struct MappedFileRecord {
  platform::FileHandle file = platform::kNoFile;
  platform::MappingHandle mapping = 0;  // 0 = none; made at the file's current real length
  bool writable = false;                // only a writable record may be written or resized
  std::int64_t file_size = 0;           // logical size: what GetWrittenSize reports
  std::int64_t reserved_size = 0;       // the file's real length as last read or set
  std::int64_t grow_step = 0;           // next step beyond the data; 0 = kFirstGrowStep
  std::int64_t position = 0;            // where the next write goes
  std::int64_t view_offset = 0;         // file offset view_address stands for; 0 = no view
  char* view_address = nullptr;         // where view_offset lies in the view; nullptr = no view
  std::int64_t view_length = 0;         // usable bytes from view_address
  std::int64_t view_delta = 0;          // view_offset minus the aligned offset mapped at
};

constexpr std::int64_t kFirstGrowStep = 1 << 20;
constexpr std::int64_t kMaxGrowStep = 32 << 20;

/// Reads the real length; a length that differs from the one the writer left means someone
/// else resized the file: the mapping goes and the new length becomes the logical size.
/// False when the length cannot be read.
bool LoadRecord(MappedFileRecord& record);
/// Unmaps the view and closes the mapping.
void ReleaseMapping(MappedFileRecord& record);
/// Makes the logical size `new_size`, growing the real file when it is too short.
/// False, with nothing changed, when the file cannot grow.
bool GrowFile(MappedFileRecord& record, std::int64_t new_size);
/// Address of file offset `position` in a view covering `length` bytes from there, moving
/// the view when needed; with `grow` the file is first extended to hold the range.
char* MapRange(MappedFileRecord& record, std::int64_t position, std::int64_t length, bool grow,
               std::int64_t granularity);
/// Releases the mapping, cuts the file to its logical size and closes it.
void CloseRecord(MappedFileRecord& record);

}  // namespace transfer
