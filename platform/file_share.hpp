#pragma once
#include <cstdint>
#include <functional>
#include <string>

// What sharing a file into download/ needs beyond the plain file calls: a second name for the
// same file, a copy that reports its progress, a rename that never replaces, and the source's
// modification time kept. Paths are GBK, converted at this boundary; all calls are thread safe.

namespace platform {

/// Makes `to` a hard link to the file `from`. False when `to` exists, the two lie on
/// different volumes, or the file system has no hard links.
bool LinkFile(const std::string& from, const std::string& to);

/// Renames `from` to `to` only when nothing is named `to`; never replaces.
bool RenameNoReplace(const std::string& from, const std::string& to);

/// Called during a copy with the bytes copied so far; returning false stops the copy.
using CopyProgress = std::function<bool(std::int64_t copied)>;

/// Copies the plain file `from` to the new file `to` (which must not exist), calling
/// `progress` now and then, then gives `to` the modification time of `from`. On failure
/// `to` is removed.
bool CopyFileKeepingTime(const std::string& from, const std::string& to,
                         const CopyProgress& progress);

/// True when both paths name one file (the same file of the same volume, e.g. two hard
/// links).
bool SameFile(const std::string& a, const std::string& b);

/// Creates `path` with `bytes` readable and writable by this user only (POSIX mode 0600;
/// on Windows the folder's permissions apply). Replaces an existing file.
bool WritePrivateFile(const std::string& path, const std::string& bytes);

/// A path given on the command line or by a drop, made absolute against the current folder;
/// "" when it does not convert.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
