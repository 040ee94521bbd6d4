#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/path_separator.hpp"

namespace support {

using platform::kPathSeparator;

/// The executable's directory, GBK, without a trailing separator.
const std::string& RunDirectory();
/// RunDirectory + separator + "download" + separator.
std::string DownloadDirectory();

/// True when `path` (GBK) names something that is not a directory.
bool FileExists(const std::string& path);
/// True when `path` (GBK) is a plain file or a link to one: what may be opened and sent.
bool IsPlainFile(const std::string& path);
/// Deletes the file at `path` (GBK), a link itself and not its target; true when it was
/// deleted.
bool RemoveFile(const std::string& path);
/// True when `path` (GBK) is a directory.
bool DirectoryExists(const std::string& path);
/// Creates `path` (GBK) and the directories above it; true when it is a directory afterwards.
bool CreateDirectoryTree(const std::string& path);

/// The whole file as bytes; empty when it is missing or cannot be read.
std::string ReadWholeFile(const std::string& path);
/// Creates or replaces the file at `path` (GBK) with `bytes`; true when all were written.
bool WriteWholeFile(const std::string& path, std::string_view bytes);
/// Size of the file at `path`, or -1.
std::int64_t FileSizeOf(const std::string& path);

}  // namespace support
