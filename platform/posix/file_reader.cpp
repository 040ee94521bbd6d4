#include "platform/file_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/encoding.hpp"

namespace platform {

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const std::string& path) {
  Close();
  const std::string native = support::GbkToUtf8(path);
  if (native.empty()) return false;
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

std::int64_t FileReader::ReadAt(std::int64_t offset, char* buffer, std::size_t size) {
  if (!IsOpen() || offset < 0) return -1;
  ssize_t got;
  do {
    got = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t FileReader::Size() const {
  struct stat info;
  if (!IsOpen() || ::fstat(static_cast<int>(handle_), &info) != 0) return -1;
  return info.st_size;
}

void FileReader::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
