#include "support/file_system.hpp"

#include "platform/files.hpp"
#include "support/gbk_chars.hpp"

namespace support {

const std::string& RunDirectory() {
  static const std::string directory = platform::ExecutableDirectory();
  return directory;
}

std::string DownloadDirectory() {
  return RunDirectory() + kPathSeparator + "download" + kPathSeparator;
}

bool FileExists(const std::string& path) { return platform::IsNonDirectory(path); }

bool IsPlainFile(const std::string& path) { return platform::IsPlainFile(path); }

bool RemoveFile(const std::string& path) { return platform::RemoveFileAt(path); }

bool DirectoryExists(const std::string& path) { return platform::IsDirectoryPath(path); }

bool CreateDirectoryTree(const std::string& path) {
  // Every prefix ending before a separator is created in turn, except the one before the
  // first separator (a drive, or nothing for an absolute POSIX path); failures such as
  // "already exists" are expected and only the final test counts.
  if (GbkCharCount(path) >= 3) {
    int separators = 0;
    for (size_t i = 0; i < path.size(); i += GbkCharLength(path, i)) {
      if (path[i] != kPathSeparator) continue;
      if (separators > 0) platform::MakeOneDirectory(path.substr(0, i));
      ++separators;
    }
    platform::MakeOneDirectory(path);
  }
  return DirectoryExists(path);
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  platform::ReadFileBytes(path, bytes);
  return bytes;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  return platform::WriteFileBytes(path, bytes);
}

std::int64_t FileSizeOf(const std::string& path) { return platform::FileSizeAt(path); }

}  // namespace support
