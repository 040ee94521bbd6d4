/*
 * Queries and changes the filesystem for paths held in GBK, passing each path through NativePath
 * before the system call. Names read back from directories or /proc are recoded from UTF-8 to GBK
 * by way of UTF-16. A directory entry whose name fails strict recoding is left out of the listing.
 * Checks built on stat follow symlinks, while those built on lstat test the link itself.
 * Whole-file reads and writes loop over short transfers and retry EINTR, and times are exchanged
 * as Unix seconds or milliseconds.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "platform/encoding.hpp"
#include "platform/posix/native_file.hpp"
#include "platform/path_separator.hpp"

namespace platform {
// Defined here, with the calls that use it, because only the platform knows it.
extern const char kPathSeparator = '/';
}  // namespace platform

namespace platform {
namespace {

// Fails if either half of the trip through UTF-16 fails under the given mode.
bool Recode(std::string_view in, unsigned from, unsigned to, Conversion mode, std::string& out) {
  std::u16string units;
  return MultiByteToUtf16(in, from, mode, units) && Utf16ToMultiByte(units, to, mode, out);
}

bool StatPath(const std::string& path, struct stat& info) {
  std::string native;
  return NativePath(path, native) && stat(native.c_str(), &info) == 0;
}

// The type of what an entry leads to, links followed; 0 for a FIFO, socket or device and
// for a link that leads nowhere.
mode_t TargetType(DIR* dir, const dirent* entry) {
  // d_type answers without a stat for directories and regular files; links, and file systems that
  // report DT_UNKNOWN, need fstatat, which follows the link.
  switch (entry->d_type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: case DT_UNKNOWN: break;
    default: return 0;
  }
  struct stat info;
  if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) return 0;
  // Only the directory and regular-file types come through, so S_ISDIR or S_ISREG on the result is
  // false for anything else.
  return S_ISDIR(info.st_mode) || S_ISREG(info.st_mode) ? info.st_mode & S_IFMT : 0;
}

bool IsLink(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_LNK;
  struct stat info;
  return fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

DirectoryEntry MakeEntry(DIR* dir, const dirent* entry, std::string gbk_name) {
  mode_t type = TargetType(dir, entry);
  // A symlink to a directory gives an entry marked both as a directory and as a link, because
  // TargetType follows links and IsLink does not.
  return {std::move(gbk_name), S_ISDIR(type), IsLink(dir, entry), S_ISREG(type)};
}

}  // namespace

bool IsNonDirectory(const std::string& path) {
  struct stat info;
  return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

bool IsPlainFile(const std::string& path) {
  struct stat info;
  return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool IsDirectoryPath(const std::string& path) {
  struct stat info;
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool RemoveFileAt(const std::string& path) {
  std::string native;
  return NativePath(path, native) && unlink(native.c_str()) == 0;
}

bool MakeOneDirectory(const std::string& path) {
  std::string native;
  return NativePath(path, native) && mkdir(native.c_str(), 0777) == 0;
}

bool IsPlainDirectory(const std::string& path) {
  std::string native;
  struct stat info;
  // Uses lstat, unlike IsDirectoryPath, so a symlink to a directory does not count as a plain
  // directory.
  return NativePath(path, native) && lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RemoveNonDirectory(const std::string& path) {
  std::string native;
  struct stat info;
  // Because of lstat, a symlink is removed even when it leads to a directory, while a real
  // directory never is.
  return NativePath(path, native) && lstat(native.c_str(), &info) == 0 &&
         !S_ISDIR(info.st_mode) && unlink(native.c_str()) == 0;
}

bool ReplaceFileAt(const std::string& from, const std::string& to) {
  std::string native_from, native_to;
  return NativePath(from, native_from) && NativePath(to, native_to) &&
         std::rename(native_from.c_str(), native_to.c_str()) == 0;
}

std::int64_t SecondsSinceModified(const std::string& path) {
  std::string native;
  struct stat info;
  if (!NativePath(path, native) || lstat(native.c_str(), &info) != 0) return -1;
  std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - info.st_mtime;
  // A modification time in the future is clamped to an age of 0 rather than a negative one.
  return age < 0 ? 0 : age;
}

bool FileStatusAt(const std::string& path, FileStatus& status) {
  struct stat info;
  if (!StatPath(path, info) || S_ISDIR(info.st_mode)) return false;
  status.size = static_cast<std::int64_t>(info.st_size);
  status.modified = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

std::int64_t ModifiedTimeAt(const std::string& path) {
  struct stat info;
  return StatPath(path, info) ? static_cast<std::int64_t>(info.st_mtime) : -1;
}

bool SetModifiedTime(const std::string& path, std::int64_t unix_ms) {
  std::string native;
  if (!NativePath(path, native)) return false;
  // Floor division: a time before 1970 still splits into seconds and a positive remainder.
  std::int64_t seconds = unix_ms / 1000, ms = unix_ms % 1000;
  // For example, -1500 ms splits in C++ into -1 s and -500 ms, which this step corrects to -2 s
  // and 500 ms.
  if (ms < 0) ms += 1000, --seconds;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time is the reader's business
  times[1].tv_sec = static_cast<time_t>(seconds);
  // Only millisecond precision reaches the file: 1234 ms becomes 1 s plus 234000000 ns.
  times[1].tv_nsec = static_cast<long>(ms * 1000000);
  return utimensat(AT_FDCWD, native.c_str(), times, 0) == 0;
}

bool HasCoarseFileTimes(const std::string& path) {
  constexpr long kFatMagic = 0x4d44;  // MSDOS_SUPER_MAGIC: vfat and msdos
  std::string native;
  struct statfs info;
  return NativePath(path, native) && statfs(native.c_str(), &info) == 0 &&
         static_cast<long>(info.f_type) == kFatMagic;
}

bool ListFileFacts(const std::string& directory, std::vector<FileFacts>& files) {
  files.clear();
  std::string native;
  if (!NativePath(directory, native)) return false;
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    // Entries already known to be something other than a file or a link are skipped without a
    // stat.
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    struct stat info;
    // fstatat follows links, so a link to a regular file is listed under the link's name with the
    // target's size and time.
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    FileFacts facts;
    if (!Recode(entry->d_name, kUtf8CodePage, kGbkCodePage, Conversion::kStrict, facts.name)) continue;
    facts.size = static_cast<std::int64_t>(info.st_size);
    // The nanoseconds are truncated, not rounded: 5 s and 999999999 ns give 5999 ms.
    facts.modified_ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                        info.st_mtim.tv_nsec / 1000000;
    files.push_back(std::move(facts));
  }
  closedir(dir);
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::string native;
  if (!NativePath(directory, native)) return false;
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string gbk;
    if (!Recode(name, kUtf8CodePage, kGbkCodePage, Conversion::kStrict, gbk)) continue;
    entries.push_back(MakeEntry(dir, entry, std::move(gbk)));
  }
  closedir(dir);
  return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::string native;
  if (!NativePath(path, native)) return false;
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open; only a plain
  // file is read (the flag does nothing to those).
  Fd fd(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  try {
    // The file may grow or shrink while it is read (an upload may be writing it).
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t got = read(fd.Get(), &bytes[done], bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // An early end of file leaves done short of the size, and the resize below keeps only the
      // bytes read; a file that grew is read only up to its size at fstat.
      if (got == 0) break;
      if (got < 0) {
        bytes.clear();
        return false;
      }
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
  } catch (const std::bad_alloc&) {
    // A file too large to allocate gives false and an empty string.
    bytes = std::string();
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::string native;
  if (!NativePath(path, native)) return false;
  Fd fd(open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return false;
  while (!bytes.empty()) {
    ssize_t put = write(fd.Get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  // The result of closing decides success, because a write the disk refused may show only at
  // close.
  return fd.Close();
}

std::int64_t FileSizeAt(const std::string& path) {
  struct stat info;
  if (!StatPath(path, info) || S_ISDIR(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::string ExecutableDirectory() {
  std::string native(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", &native[0], native.size());
  // A target that fills the whole buffer may have been cut short by readlink, so it is treated
  // like a failure and "." is returned.
  if (length <= 0 || static_cast<size_t>(length) >= native.size()) return ".";
  native.resize(static_cast<size_t>(length));
  // Cuts at the last slash, so "/opt/app/bin/server" becomes "/opt/app/bin".
  native.resize(native.rfind('/'));
  std::string gbk;
  if (!Recode(native, kUtf8CodePage, kGbkCodePage, Conversion::kStrict, gbk)) {
    // When strict recoding fails, characters with no GBK form are replaced so the path is still
    // returned.
    Recode(native, kUtf8CodePage, kGbkCodePage, Conversion::kReplace, gbk);
  }
  return gbk;
}

}  // namespace platform
