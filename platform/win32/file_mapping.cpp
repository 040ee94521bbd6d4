/*
 * Wraps Win32 files and file mappings behind integer handles. A GBK path opens a file with the
 * chosen access, sharing and creation mode, and its length can be read or set. A mapping object
 * then yields views at offsets that are multiples of AllocationGranularity. Data is written either
 * by copying into a mapped view or by positioned WriteFile calls. LastWriteFailedForSpace tells a
 * full disk apart from other failures, read right after the failed call.
 */
#include "platform/file_mapping.hpp"

#include <windows.h>

#include <cstring>

#include "platform/encoding.hpp"

namespace platform {
namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// GBK to a wide path by code page 936, whatever the ANSI code page of the machine is.
bool WidePath(const std::string& path, std::wstring& wide) {
  const std::u16string units = ToUtf16Units(path, kGbkCodePage);
  wide.assign(units.begin(), units.end());
  // A conversion with no units fails, so an empty path never reaches CreateFileW.
  return !wide.empty();
}

DWORD CreationDisposition(FileCreation creation) {
  switch (creation) {
    case FileCreation::kCreateAlways: return CREATE_ALWAYS;
    case FileCreation::kOpenAlways: return OPEN_ALWAYS;
    case FileCreation::kCreateNew: return CREATE_NEW;
    // Any other value opens only a file that already exists.
    default: return OPEN_EXISTING;
  }
}

}  // namespace

FileHandle OpenMappedFile(const std::string& path, FileAccess access, FileCreation creation,
                          unsigned share, std::uint32_t flags) {
  std::wstring wide;
  if (!WidePath(path, wide)) return kNoFile;
  // GENERIC_READ is requested even for writing, because a read-write mapping needs both rights on
  // the file.
  DWORD desired = GENERIC_READ | (access == FileAccess::kReadWrite ? GENERIC_WRITE : 0);
  DWORD share_mode =
      ((share & kShareRead) ? FILE_SHARE_READ : 0) | ((share & kShareWrite) ? FILE_SHARE_WRITE : 0);
  HANDLE file = ::CreateFileW(wide.c_str(), desired, share_mode, nullptr,
                              CreationDisposition(creation), flags, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

void CloseFile(FileHandle file) {
  if (file != kNoFile) ::CloseHandle(Native(file));
}

bool GetFileLength(FileHandle file, std::int64_t& length) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Native(file), &size)) return false;
  length = size.QuadPart;
  return true;
}

bool SetFileLength(FileHandle file, std::int64_t length) {
  // NTFS allocates the new length here, so a full disk fails now rather than in a view.
  LARGE_INTEGER target{};
  target.QuadPart = length;
  return length >= 0 && ::SetFilePointerEx(Native(file), target, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(Native(file));
}

MappingHandle CreateMapping(FileHandle file, bool writable) {
  HANDLE mapping = ::CreateFileMappingW(Native(file), nullptr,
                                        writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  return reinterpret_cast<MappingHandle>(mapping);
}

void CloseMapping(MappingHandle mapping) {
  if (mapping != 0) ::CloseHandle(Native(mapping));
}

void* MapView(FileHandle /*file*/, MappingHandle mapping, bool writable, std::int64_t offset,
              std::size_t length) {
  // The offset must be a multiple of AllocationGranularity, or MapViewOfFile fails and null comes
  // back.
  if (mapping == 0 || length == 0 || offset < 0) return nullptr;
  DWORD access = FILE_MAP_READ | (writable ? FILE_MAP_WRITE : 0);
  auto wide_offset = static_cast<std::uint64_t>(offset);
  return ::MapViewOfFile(Native(mapping), access, static_cast<DWORD>(wide_offset >> 32),
                         static_cast<DWORD>(wide_offset & 0xFFFFFFFFu), length);
}

void UnmapView(void* base, std::size_t /*length*/) {
  if (base != nullptr) ::UnmapViewOfFile(base);
}

// Pages of a view fault in as the copy reaches them.
bool WriteThroughView(FileHandle, std::int64_t, char* view_at, std::string_view data) {
  std::memcpy(view_at, data.data(), data.size());
  return true;
}

bool WriteFileAt(FileHandle file, std::int64_t offset, std::string_view data) {
  while (!data.empty()) {
    OVERLAPPED at = {};
    // The 64-bit offset splits into low and high DWORDs, e.g. 2^32 + 5 gives Offset 5 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    // Each call writes at most 2^30 bytes so the count fits a DWORD; a write that moves nothing
    // ends the loop as a failure instead of spinning.
    const DWORD want = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
    DWORD put = 0;
    if (!::WriteFile(Native(file), data.data(), want, &put, &at) || put == 0) return false;
    data.remove_prefix(put);
    offset += put;
  }
  return true;
}

std::int64_t AllocationGranularity() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

bool LastWriteFailedForSpace() {
  DWORD error = ::GetLastError();
  // This must run before any other system call on the thread replaces the last error.
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace platform
