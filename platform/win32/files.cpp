#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/encoding.hpp"
#include "platform/path_separator.hpp"
#include "platform/win32/wide_path.hpp"

namespace platform {
// Defined here, with the calls that use it, because only the platform knows it.
extern const char kPathSeparator = '\\';
}  // namespace platform

namespace platform {
namespace {

bool ToGbk(const wchar_t* wide, size_t length, Conversion mode, std::string& gbk) {
  std::u16string_view units(reinterpret_cast<const char16_t*>(wide), length);
  return Utf16ToMultiByte(units, kGbkCodePage, mode, gbk);
}

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  std::wstring wide;
  return WidePath(path, wide) && GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data);
}

// FILETIME counts 100 ns from 1601-01-01 UTC.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000LL;

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

std::int64_t UnixSeconds(const FILETIME& time) { return (Ticks(time) - kFileTimeOf1970) / 10000000; }

// The search pattern of every entry of `directory`: "directory\*".
bool AllEntriesPattern(const std::string& directory, std::wstring& pattern) {
  if (!WidePath(directory, pattern)) return false;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

// Only wide calls are used: the ANSI ones would read GBK bytes in whatever code page the
// machine happens to run. A path that does not convert whole names nothing.
bool WidePath(const std::string& path, std::wstring& wide) {
  std::u16string units;
  if (path.empty() || path.find('\0') != std::string::npos ||
      !MultiByteToUtf16(path, kGbkCodePage, Conversion::kStrict, units)) {
    return false;
  }
  wide.assign(units.begin(), units.end());
  return true;
}

bool IsNonDirectory(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Devices do not lie in folders here; the attribute is checked all the same. A link to a
// file counts as the file: opening it follows the link.
bool IsPlainFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) &&
         !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool IsDirectoryPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFileAt(const std::string& path) {
  std::wstring wide;
  return WidePath(path, wide) && DeleteFileW(wide.c_str());
}

bool MakeOneDirectory(const std::string& path) {
  std::wstring wide;
  return WidePath(path, wide) && CreateDirectoryW(wide.c_str(), nullptr);
}

bool IsPlainDirectory(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveNonDirectory(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring wide;
  if (!Attributes(path, data) || !WidePath(path, wide)) return false;
  DWORD attributes = data.dwFileAttributes;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(wide.c_str());
  // A junction or directory link goes with RemoveDirectory, which leaves its target alone.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(wide.c_str());
}

// Windows 10 1709 and later replace a name that a download still holds open when asked for
// POSIX semantics (the reader keeps the old bytes); without them the replace is refused
// while the old file is open. Systems that do not know the request (older ones, wine) say so.
static bool ReplaceWithPosixSemantics(const std::wstring& from, const std::wstring& to) {
  Handle file(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  struct RenameInfoEx {  // FILE_RENAME_INFO with its Flags member, as Windows 10 defines it
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
  };
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  constexpr int kFileRenameInfoEx = 22;
  std::vector<char> buffer(sizeof(RenameInfoEx) + to.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->root = nullptr;
  info->name_bytes = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::copy(to.begin(), to.end(), info->name);
  return SetFileInformationByHandle(file.Get(),
                                    static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                    info, static_cast<DWORD>(buffer.size()));
}

// Where the old file is open and the system cannot replace it, it can still be renamed (its
// readers share delete): it moves aside next to `from`, the new file takes the name, and the
// old one is deleted, to vanish when its last reader closes. The name is missing only between
// the two renames; a reader never gets bytes of both files.
static bool ReplaceThroughAside(const std::wstring& from, const std::wstring& to) {
  // Only a file is moved aside: a folder (or a link to one) in the name's place stays where
  // it is, with everything in it, and the replace fails as on POSIX.
  DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::wstring aside = from + L".old";
  if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
    MoveFileExW(aside.c_str(), to.c_str(), 0);
    return false;
  }
  DeleteFileW(aside.c_str());
  return true;
}

bool ReplaceFileAt(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  if (!WidePath(from, wide_from) || !WidePath(to, wide_to)) return false;
  return ReplaceWithPosixSemantics(wide_from, wide_to) ||
         MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) ||
         ReplaceThroughAside(wide_from, wide_to);
}

std::int64_t SecondsSinceModified(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return -1;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::int64_t age = (Ticks(now) - Ticks(data.ftLastWriteTime)) / 10000000;  // 100 ns units
  return age < 0 ? 0 : age;
}

// Opened for its attributes alone, so that a link answers for its target as a download sees it.
bool FileStatusAt(const std::string& path, FileStatus& status) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  status.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                          info.nFileSizeLow);
  status.modified = UnixSeconds(info.ftLastWriteTime);
  return true;
}

std::int64_t ModifiedTimeAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) ? UnixSeconds(data.ftLastWriteTime) : -1;
}

bool SetModifiedTime(const std::string& path, std::int64_t unix_ms) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  Handle file(CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::int64_t ticks = unix_ms * 10000 + kFileTimeOf1970;
  if (!file.Valid() || ticks < 0) return false;
  FILETIME when;
  when.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
  when.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return SetFileTime(file.Get(), nullptr, nullptr, &when) != 0;
}

bool HasCoarseFileTimes(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  wchar_t root[MAX_PATH + 1] = {};
  wchar_t system[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(wide.c_str(), root, MAX_PATH) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH)) {
    return false;
  }
  // "FAT" and "FAT32" keep 2-second write times; exFAT and NTFS finer ones.
  return std::wstring_view(system).substr(0, 3) == L"FAT";
}

bool ListFileFacts(const std::string& directory, std::vector<FileFacts>& files) {
  files.clear();
  std::wstring pattern;
  if (!AllEntriesPattern(directory, pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
    FileFacts facts;
    std::wstring_view name = found.cFileName;
    if (!ToGbk(name.data(), name.size(), Conversion::kStrict, facts.name)) continue;
    facts.size = static_cast<std::int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    facts.modified_ms = (Ticks(found.ftLastWriteTime) - kFileTimeOf1970) / 10000;
    files.push_back(std::move(facts));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::wstring pattern;
  if (!AllEntriesPattern(directory, pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string gbk;
    if (!ToGbk(name.data(), name.size(), Conversion::kStrict, gbk)) continue;
    DWORD attributes = found.dwFileAttributes;
    bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back({std::move(gbk), is_directory, is_link,
                       !is_directory && !(attributes & FILE_ATTRIBUTE_DEVICE)});
    if (!is_link && !is_directory) {
      entries.back().size = static_cast<std::int64_t>(
          static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
      entries.back().modified = UnixSeconds(found.ftLastWriteTime);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  // Shared with writers and deleters: an upload may be writing the file as it is read.
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!file.Valid() || !GetFileSizeEx(file.Get(), &size)) return false;
  if (static_cast<unsigned long long>(size.QuadPart) > bytes.max_size()) return false;
  try {
    bytes.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    bytes = std::string();
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kMaxChunk));
    DWORD got = 0;
    if (!ReadFile(file.Get(), &bytes[done], want, &got, nullptr)) {
      bytes.clear();
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  while (!bytes.empty()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), kMaxChunk));
    DWORD put = 0;
    if (!WriteFile(file.Get(), bytes.data(), want, &put, nullptr) || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return file.Close();
}

std::int64_t FileSizeAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  return static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

std::string ExecutableDirectory() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, &wide[0], static_cast<DWORD>(wide.size()));
    if (length == 0) return ".";
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    if (wide.size() >= 32768) return ".";
    wide.resize(wide.size() * 2);
  }
  size_t cut = wide.rfind(L'\\');
  wide.resize(cut == std::wstring::npos ? 0 : cut);
  std::string gbk;
  if (!ToGbk(wide.data(), wide.size(), Conversion::kStrict, gbk)) {
    ToGbk(wide.data(), wide.size(), Conversion::kReplace, gbk);
  }
  return gbk;
}

}  // namespace platform
