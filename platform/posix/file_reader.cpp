#include "platform/file_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <signal.h>
#include <sys/sendfile.h>
#include <time.h>
#endif

#include "platform/encoding.hpp"

namespace platform {
namespace {

#ifdef __linux__
// sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE and end the
// process. The signal is blocked on this thread around the call and a raised one taken back,
// whatever the call returned: one that sent part of its bytes before the peer's reset
// returns that count, yet has raised the signal.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietPipe() {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      for (int attempt = 0; attempt < 100; ++attempt) {
        if (sigtimedwait(&pipe_, nullptr, &now) != -1 || errno != EINTR) break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};
#endif

}  // namespace

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const std::string& path) {
  Close();
  const std::string native = GbkToUtf8(path);
  if (native.empty()) return false;
  // Non-blocking: a FIFO put in the file's place must not hold a worker in open(). Only a
  // plain file is kept, and on those the flag changes nothing.
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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

bool FileReader::CanSendToSocket() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

FileReader::SendResult FileReader::SendTo(std::uintptr_t socket, std::int64_t offset,
                                          std::size_t size, std::size_t& sent) {
  sent = 0;
  if (!IsOpen() || offset < 0 || size == 0) return SendResult::kFailed;
#ifdef __linux__
  QuietPipe quiet;
  for (int attempt = 0; attempt < 100; ++attempt) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(handle_), &at, size);
    if (n > 0) {
      sent = static_cast<std::size_t>(n);
      return SendResult::kSent;
    }
    if (n == 0) return SendResult::kEnd;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::kWouldBlock;
    if (errno != EINTR) break;
  }
#else
  (void)socket;
#endif
  return SendResult::kFailed;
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
