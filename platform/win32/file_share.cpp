/*
 * Wraps Windows file calls for sharing: hard links, renames that refuse to overwrite, copies with
 * throttled progress and cancel, file identity tests, hidden single-owner writes and absolute
 * paths. Each function takes GBK paths and converts them with WidePath first, failing when a path
 * does not convert. CopyFileKeepingTime hands OnCopyProgress a ProgressContext, which remembers
 * the last reported byte count so that the caller's callback runs about once every 8 MiB rather
 * than on every chunk.
 */
#include "platform/file_share.hpp"

#include <windows.h>

#include "platform/encoding.hpp"
#include "platform/win32/wide_path.hpp"

namespace platform {
namespace {

struct ProgressContext {
  const CopyProgress* progress;
  std::int64_t reported = 0;
};

// 8 << 20 is 8,388,608 bytes.
constexpr std::int64_t kReportEvery = 8 << 20;

DWORD CALLBACK OnCopyProgress(LARGE_INTEGER, LARGE_INTEGER copied, LARGE_INTEGER, LARGE_INTEGER,
                              DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* context = static_cast<ProgressContext*>(data);
  // An empty callback never cancels. With reported at 0, a count of 5 MiB continues silently; at 9
  // MiB the callback runs and reported becomes 9 MiB.
  if (!*context->progress || copied.QuadPart - context->reported < kReportEvery)
    return PROGRESS_CONTINUE;
  context->reported = copied.QuadPart;
  // A false answer from the callback cancels the copy.
  return (*context->progress)(copied.QuadPart) ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Access 0 with backup semantics opens directories too, for their metadata only.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != FALSE;
  CloseHandle(file);
  return ok;
}

}  // namespace

bool LinkFile(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  return WidePath(from, wide_from) && WidePath(to, wide_to) &&
         CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr) != FALSE;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  return WidePath(from, wide_from) && WidePath(to, wide_to) &&
         MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0) != FALSE;
}

// CopyFileEx keeps the modification time itself.
bool CopyFileKeepingTime(const std::string& from, const std::string& to,
                         const CopyProgress& progress) {
  std::wstring wide_from, wide_to;
  if (!WidePath(from, wide_from) || !WidePath(to, wide_to)) return false;
  DWORD attributes = GetFileAttributesW(wide_from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  ProgressContext context{&progress};
  BOOL cancel = FALSE;
  if (CopyFileExW(wide_from.c_str(), wide_to.c_str(), OnCopyProgress, &context, &cancel,
                  COPY_FILE_FAIL_IF_EXISTS)) {
    return true;
  }
  DeleteFileW(wide_to.c_str());
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::wstring wide_a, wide_b;
  BY_HANDLE_FILE_INFORMATION info_a, info_b;
  // Volume serial plus file index name one file, so two hard links to it compare equal.
  return WidePath(a, wide_a) && WidePath(b, wide_b) && FileIdentity(wide_a, info_a) &&
         FileIdentity(wide_b, info_b) &&
         info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
         info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
         info_a.nFileIndexLow == info_b.nFileIndexLow;
}

bool WritePrivateFile(const std::string& path, const std::string& bytes) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  // Share mode 0 keeps other opens out while writing; CREATE_ALWAYS truncates any existing file.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
            put == bytes.size();
  // CloseHandle is evaluated first, so the handle is closed even when the write failed.
  return CloseHandle(file) && ok;
}

std::string AbsolutePath(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, wide)) return {};
  wchar_t buffer[32768];
  DWORD length = GetFullPathNameW(wide.c_str(), 32768, buffer, nullptr);
  // A result of 0 is a failure; one at or above the buffer size is the size it would need.
  if (length == 0 || length >= 32768) return {};
  std::string gbk;
  std::u16string units(reinterpret_cast<const char16_t*>(buffer), length);
  // Strict conversion returns an empty string when the full path has no GBK form.
  if (!Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, gbk)) return {};
  return gbk;
}

}  // namespace platform
