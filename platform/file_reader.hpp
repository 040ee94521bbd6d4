#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

/// A file opened read-only for streaming it out in pieces. Others may read, write, rename
/// or delete the file meanwhile. Not thread safe; one owner at a time.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  /// Opens `path` (GBK); closes any file opened before. False when it cannot be opened or
  /// is not a plain file (a FIFO, socket or device is never waited on).
  bool Open(const std::string& path);
  /// Reads up to `size` bytes at `offset` (64-bit: files beyond 4 GiB work). Returns the
  /// bytes read, 0 at the end of the file, -1 on failure.
  std::int64_t ReadAt(std::int64_t offset, char* buffer, std::size_t size);
  enum class SendResult { kSent, kWouldBlock, kEnd, kFailed };
  /// Whether SendTo works here. Where it does not, callers read pieces and send them.
  static bool CanSendToSocket();
  /// Hands up to `size` bytes from `offset` straight to a connected non-blocking socket
  /// (descriptor or SOCKET), without a copy through user memory. kSent sets `sent` (> 0);
  /// kWouldBlock means the socket's buffer is full; kEnd that the file ends before `offset`.
  SendResult SendTo(std::uintptr_t socket, std::int64_t offset, std::size_t size,
                    std::size_t& sent);
  /// The file's size in bytes, or -1.
  std::int64_t Size() const;
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;  // also the value of an invalid Win32 handle
  std::intptr_t handle_ = kNoHandle;              // file descriptor or HANDLE
};

}  // namespace platform
