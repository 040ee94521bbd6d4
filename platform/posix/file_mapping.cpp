/*
 * Implements the portable file-mapping calls with POSIX descriptors. A file handle is the open
 * descriptor itself, and a mapping handle is only a flag recording that the file had bytes when
 * the mapping was made. OpenMappedFile converts the GBK path to UTF-8 and keeps only regular
 * files. SetFileLength grows a file with real blocks before MapView maps ranges of it shared.
 * Plain writes use pwrite at absolute offsets.
 */
#include "platform/file_mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/encoding.hpp"

namespace platform {
namespace {

int Descriptor(FileHandle file) { return static_cast<int>(file); }

int OpenFlags(FileAccess access, FileCreation creation) {
  // O_NOFOLLOW makes the open fail when the last path component is a symlink, and O_CLOEXEC keeps
  // the descriptor out of spawned children.
  int flags = O_CLOEXEC | O_NOFOLLOW | (access == FileAccess::kRead ? O_RDONLY : O_RDWR);
  if (creation == FileCreation::kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (creation == FileCreation::kOpenAlways) flags |= O_CREAT;
  if (creation == FileCreation::kCreateNew) flags |= O_CREAT | O_EXCL;
  return flags;
}

int Advice(std::uint32_t flags) {
  if (flags & kRandomAccess) return POSIX_FADV_RANDOM;
  return (flags & kSequentialScan) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NORMAL;
}

}  // namespace

FileHandle OpenMappedFile(const std::string& path, FileAccess access, FileCreation creation,
                          unsigned /*share*/, std::uint32_t flags) {
  std::string native = GbkToUtf8(path);
  if (native.empty()) return kNoFile;
  int fd = -1;
  // An open interrupted by a signal is tried again, up to 100 times in all; any other error ends
  // the call at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fd = ::open(native.c_str(), OpenFlags(access, creation), 0666);
    if (fd < 0 && errno != EINTR) return kNoFile;
  }
  struct stat info {};
  // A read-only open of a directory succeeds on POSIX; the writer wants regular files only.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    return kNoFile;
  }
  ::posix_fadvise(fd, 0, 0, Advice(flags));
  return fd;
}

void CloseFile(FileHandle file) {
  if (file != kNoFile) ::close(Descriptor(file));
}

bool GetFileLength(FileHandle file, std::int64_t& length) {
  struct stat info {};
  if (::fstat(Descriptor(file), &info) != 0) return false;
  length = info.st_size;
  return true;
}

bool SetFileLength(FileHandle file, std::int64_t length) {
  std::int64_t current = 0;
  if (length < 0 || !GetFileLength(file, current)) return false;
  // A length no larger than the current one needs no new blocks, so ftruncate alone is enough; for
  // example, going from 10 MiB to 4 MiB drops the last 6 MiB.
  if (length <= current) return ::ftruncate(Descriptor(file), length) == 0;
  // A sparse tail would turn a full disk into SIGBUS inside a mapped copy; reserve it now.
  int result = EINTR;
  for (int attempt = 0; attempt < 100 && result == EINTR; ++attempt) {
    result = ::posix_fallocate(Descriptor(file), current, length - current);
  }
  if (result == 0) return true;
  (void)::ftruncate(Descriptor(file), current);  // drop whatever part was added
  errno = result;  // posix_fallocate reports its error without setting errno
  return false;
}

MappingHandle CreateMapping(FileHandle file, bool /*writable*/) {
  std::int64_t length = 0;
  // The mapping handle is 1 for a file of at least one byte and 0 otherwise, and a 0 makes every
  // later MapView return null.
  return GetFileLength(file, length) && length > 0 ? 1 : 0;
}

void CloseMapping(MappingHandle /*mapping*/) {}

void* MapView(FileHandle file, MappingHandle mapping, bool writable, std::int64_t offset,
              std::size_t length) {
  if (mapping == 0 || length == 0 || offset < 0) return nullptr;
  int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  // mmap needs the offset to be a multiple of the page size (see AllocationGranularity).
  // MAP_SHARED makes stores through the view land in the file.
  void* base = ::mmap(nullptr, length, protection, MAP_SHARED, Descriptor(file), offset);
  return base == MAP_FAILED ? nullptr : base;
}

void UnmapView(void* base, std::size_t length) {
  if (base != nullptr) ::munmap(base, length);
}

// The view pointer is not used; the bytes reach the file through WriteFileAt.
bool WriteThroughView(FileHandle file, std::int64_t file_offset, char* /*view_at*/,
                      std::string_view data) {
  return WriteFileAt(file, file_offset, data);
}

bool WriteFileAt(FileHandle file, std::int64_t file_offset, std::string_view data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t written = ::pwrite(Descriptor(file), next, left, static_cast<off_t>(file_offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    left -= static_cast<std::size_t>(written);
    file_offset += written;
  }
  return true;
}

std::int64_t AllocationGranularity() {
  // The page size is read once per process, and a failing sysconf (-1) falls back to 4096.
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? page : 4096;
}

bool LastWriteFailedForSpace() { return errno == ENOSPC || errno == EDQUOT; }

}  // namespace platform
