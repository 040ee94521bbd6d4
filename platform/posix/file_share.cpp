/*
 * Provides file operations on GBK paths, each of which passes both names through NativePath and
 * fails when that conversion fails. Renaming refuses to replace an existing target, even on file
 * systems without RENAME_NOREPLACE. Copying creates a new file, streams the bytes in 1 MiB pieces
 * with progress reports, and stamps the source's access and modification times; a failed copy
 * removes the target it made. AbsolutePath joins a relative path onto the working directory,
 * recoded from UTF-8 to GBK.
 */
#include "platform/file_share.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdio.h>  // renameat2
#include <vector>

#include "platform/encoding.hpp"
#include "platform/posix/native_file.hpp"

namespace platform {
namespace {

// Loops until every byte is written and retries on EINTR; a write of zero bytes counts as a
// failure, so the loop cannot spin.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Copies every byte of `in` to `out`, reporting every few MiB.
bool CopyBytes(int in, int out, const CopyProgress& progress) {
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::int64_t kReportEvery = 8 << 20;
  std::vector<char> buffer(kPiece);
  std::int64_t copied = 0, reported = 0;
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) return false;
    copied += got;
    // A report goes out once at least 8 MiB have been copied since the last one, for example after
    // 8, 16 and 24 MiB with full 1 MiB reads. A false return from the callback stops the copy and
    // makes it fail.
    if (progress && copied - reported >= kReportEvery) {
      reported = copied;
      if (!progress(copied)) return false;
    }
  }
}

}  // namespace

bool LinkFile(const std::string& from, const std::string& to) {
  std::string native_from, native_to;
  return NativePath(from, native_from) && NativePath(to, native_to) &&
         link(native_from.c_str(), native_to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  std::string native_from, native_to;
  if (!NativePath(from, native_from) || !NativePath(to, native_to)) return false;
  if (renameat2(AT_FDCWD, native_from.c_str(), AT_FDCWD, native_to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // EINVAL or ENOSYS means the flag or the call is unsupported here; any other error, such as
  // EEXIST for a taken name, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that flag: a link fails as well when the name is taken.
  if (link(native_from.c_str(), native_to.c_str()) != 0) return false;
  // The old name is removed only after the new link exists, so the file always has at least one
  // name.
  unlink(native_from.c_str());
  return true;
}

bool CopyFileKeepingTime(const std::string& from, const std::string& to,
                         const CopyProgress& progress) {
  std::string native_from, native_to;
  if (!NativePath(from, native_from) || !NativePath(to, native_to)) return false;
  Fd in(open(native_from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  if (in.Get() < 0 || fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  fcntl(in.Get(), F_SETFL, 0);  // blocking again: it is a plain file
  // With O_EXCL the copy never overwrites an existing file, so the unlink on failure removes only
  // a file this call created.
  const int out = open(native_to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return false;
  const timespec times[2] = {info.st_atim, info.st_mtim};
  bool ok = CopyBytes(in.Get(), out, progress) && futimens(out, times) == 0;
  ok = close(out) == 0 && ok;  // a write the disk refused may show only here
  if (!ok) unlink(native_to.c_str());
  return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::string native_a, native_b;
  struct stat info_a, info_b;
  // The same device and inode mean the same file, so hard-linked names, or names reached through
  // symlinks, compare equal because stat follows links.
  return NativePath(a, native_a) && NativePath(b, native_b) &&
         stat(native_a.c_str(), &info_a) == 0 && stat(native_b.c_str(), &info_b) == 0 &&
         info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

bool WritePrivateFile(const std::string& path, const std::string& bytes) {
  std::string native;
  if (!NativePath(path, native)) return false;
  unlink(native.c_str());  // a file made earlier by someone else keeps its own mode
  Fd fd(open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return fd.Get() >= 0 && WriteAll(fd.Get(), bytes.data(), bytes.size());
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return {};
  if (path.front() == '/') return path;
  std::vector<char> buffer(PATH_MAX + 1);
  if (!getcwd(buffer.data(), buffer.size())) return {};
  std::u16string units;
  std::string cwd;
  if (!MultiByteToUtf16(buffer.data(), kUtf8CodePage, Conversion::kStrict, units) ||
      !Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, cwd)) {
    return {};
  }
  // A working directory of "/" gets no second slash: "a.txt" becomes "/a.txt", while under "/home"
  // it becomes "/home/a.txt".
  return cwd + (cwd.size() > 1 ? "/" : "") + path;
}

}  // namespace platform
