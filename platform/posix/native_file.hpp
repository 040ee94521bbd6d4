#pragma once
// What the POSIX file services share: the native (UTF-8) form of a GBK path, and a descriptor
// closed on every way out.
#include <unistd.h>

#include <string>

#include "platform/encoding.hpp"

namespace platform {

/// The file system sees UTF-8 names; a GBK path that does not convert whole (or holds a NUL,
/// which would cut it short) names nothing rather than some other file.
inline bool NativePath(const std::string& path, std::string& native) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::u16string units;
  return MultiByteToUtf16(path, kGbkCodePage, Conversion::kStrict, units) &&
         Utf16ToMultiByte(units, kUtf8CodePage, Conversion::kStrict, native);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace platform
