#include "platform/file_reader.hpp"

#include <windows.h>

#include <string>

#include "platform/encoding.hpp"

namespace platform {
namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// GBK text to a wide path through code page 936, never through the ANSI calls.
std::wstring WidePath(const std::string& path) {
  const std::u16string units = ToUtf16Units(path, kGbkCodePage);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const std::string& path) {
  Close();
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  // Sharing everything: a download must not stop an upload or a delete of the same name.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Only a file on a disk is streamed, never a device or pipe that a path led to.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

std::int64_t FileReader::ReadAt(std::int64_t offset, char* buffer, std::size_t size) {
  if (!IsOpen() || offset < 0) return -1;
  // One ReadFile moves at most 4 GiB - 1; callers read pieces far smaller.
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!::ReadFile(Native(handle_), buffer, want, &got, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

// TransmitFile would need the socket's completion port; pieces read and sent do the job.
bool FileReader::CanSendToSocket() { return false; }

FileReader::SendResult FileReader::SendTo(std::uintptr_t, std::int64_t, std::size_t,
                                          std::size_t& sent) {
  sent = 0;
  return SendResult::kFailed;
}

std::int64_t FileReader::Size() const {
  LARGE_INTEGER size;
  if (!IsOpen() || !::GetFileSizeEx(Native(handle_), &size)) return -1;
  return size.QuadPart;
}

void FileReader::Close() {
  if (!IsOpen()) return;
  ::CloseHandle(Native(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
