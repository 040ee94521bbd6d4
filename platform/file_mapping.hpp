#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Files opened for memory-mapped access, their length, mapping objects and views: the
// services under the mapped file writer. Paths are GBK; each platform converts them once.

namespace platform {

/// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;
/// A mapping object of an open file; 0 = none. POSIX maps straight from the descriptor, so
/// there it only marks that the file was long enough to map.
using MappingHandle = std::intptr_t;

enum class FileAccess { kRead, kReadWrite };
/// kCreateNew fails when the name exists in any form, a link included.
enum class FileCreation { kOpenExisting, kCreateAlways, kOpenAlways, kCreateNew };
/// What other openers may do meanwhile (bit set). POSIX has no share modes and ignores it.
enum FileShare : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2 };
/// Access-pattern hints in the open flags (Windows values; POSIX turns them into advice).
constexpr std::uint32_t kSequentialScan = 0x08000000;
constexpr std::uint32_t kRandomAccess = 0x10000000;

/// Opens a regular file; kNoFile on failure (directories included). POSIX never follows a
/// symbolic link here: the writer's files are its own.
FileHandle OpenMappedFile(const std::string& path, FileAccess access, FileCreation creation,
                          unsigned share, std::uint32_t flags);
void CloseFile(FileHandle file);
bool GetFileLength(FileHandle file, std::int64_t& length);
/// Sets the length, larger or smaller. Growth reserves the disk space, so a full disk fails
/// here instead of faulting later when the new bytes are written through a view.
bool SetFileLength(FileHandle file, std::int64_t length);

/// Writes all of `data` at `offset` with an ordinary write call (not through a view).
bool WriteFileAt(FileHandle file, std::int64_t offset, std::string_view data);

/// A mapping object as large as the file is now; 0 on failure, which includes an empty file.
MappingHandle CreateMapping(FileHandle file, bool writable);
void CloseMapping(MappingHandle mapping);
/// Maps `length` bytes from `offset`, a multiple of AllocationGranularity(); nullptr on failure.
void* MapView(FileHandle file, MappingHandle mapping, bool writable, std::int64_t offset,
              std::size_t length);
/// Unmaps a view given the base address and length MapView was called with.
void UnmapView(void* base, std::size_t length);
/// Puts `data` at `file_offset` of `file`, the place `view_at` shows in a writable view of
/// it. Windows copies into the view. POSIX writes through the descriptor into the very
/// page-cache pages the view shows: a first touch through the mapping would zero-fill each
/// new page before the copy, which cost twice the CPU of the copy itself. False when the
/// bytes could not all be stored.
bool WriteThroughView(FileHandle file, std::int64_t file_offset, char* view_at,
                      std::string_view data);
/// True when the last failed write or file growth of this thread failed for want of space
/// (a full disk or a used-up quota). Ask right after the failure.
bool LastWriteFailedForSpace();
/// The alignment view offsets need: 65536 on Windows, the page size on POSIX.
std::int64_t AllocationGranularity();

}  // namespace platform
