#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/view_window.hpp"

// Puts uploaded data into files through memory-mapped views. A file is named by the 32-bit
// handle OpenWriter returns; every call holds that handle's entry lock in WriterHandles for
// its whole length, so calls on one file never overlap while different files go side by side.
// Lock order: caller's lock (UploadLock) -> entry lock -> table lock.

namespace support {
class HandleTable;
}

namespace transfer {

/// OpenWriter's modes.
constexpr std::int32_t kOpenForReading = 1;
constexpr std::int32_t kOpenExisting = 3;   // read/write an existing file
constexpr std::int32_t kCreateAlways = 4;   // create, or truncate an existing file
constexpr std::int32_t kOpenAlways = 6;     // open, creating the file when missing
/// OpenWriter's sharing with other openers.
constexpr std::int32_t kWriterSharesReadWrite = 1;
constexpr std::int32_t kWriterSharesWrite = 2;
constexpr std::int32_t kWriterSharesRead = 3;
constexpr std::int32_t kWriterSharesNone = 4;

/// Opens `path` (GBK) in one of the modes above, shared as above; other values open nothing.
/// Returns the handle, or 0.
std::int32_t OpenWriter(const std::string& path, std::int32_t mode = kOpenExisting,
                        std::int32_t share = kWriterSharesReadWrite, std::uint32_t flags = 0);
/// Writes `data` at the file's position, extending the file as needed. True when all was written.
bool WriteBytes(std::int32_t handle, std::string_view data);
/// The bytes written so far (the file's current logical size); 0 for an unknown handle.
std::int64_t GetWrittenSize(std::int32_t handle);
/// Moves the position to `offset` from the start (origin 1), the end (2) or the position (3),
/// kept within 0 .. the written size. False for an unknown handle or another origin.
bool SeekWriter(std::int32_t handle, std::int64_t offset, std::int32_t origin = 1);
/// Releases the view and mapping and closes the file; unknown or closed handles do nothing.
void CloseWriter(std::int32_t handle);

/// The table that issues the writer's handles; its entry locks serialise calls per file.
support::HandleTable& WriterHandles();

/// Allocation granularity views are aligned to: the platform's, unless a test sets another.
std::int64_t WriterGranularity();
/// 0 restores the platform's; a value that is not a multiple of it is ignored (views could
/// not be mapped there).
void SetWriterGranularity(std::int64_t granularity);

/// Where the current view of `handle` lies, for tests of the window rule.
struct ViewPlacement {
  std::int64_t view_offset = 0;  // file offset the view address stands for
  std::int64_t view_length = 0;  // usable bytes from there
  std::int64_t view_delta = 0;   // view_offset minus the aligned mapping offset
};
bool GetViewPlacement(std::int32_t handle, ViewPlacement& placement);

}  // namespace transfer
