#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// File and directory primitives over GBK paths. Each call converts the path at this
// boundary (UTF-8 names on POSIX, wide calls on Windows); a path that does not convert
// whole is treated as naming nothing. All calls are thread safe and keep no state.

namespace platform {

struct DirectoryEntry {
  std::string name;  // GBK
  bool is_directory;  // also for a link to a directory
  bool is_link;       // symbolic link or reparse point: recursive walks do not follow it
  bool is_file;       // a plain file, or a link to one; never a FIFO, socket or device
  // Where the listing itself tells them (Windows, for what is no link): the size and last
  // write (seconds since 1970, UTC), saving a look at each file; else size -1.
  std::int64_t size = -1;
  std::int64_t modified = 0;
};

/// True when `path` names something that exists and is not a directory.
bool IsNonDirectory(const std::string& path);
/// True when `path` is a plain file or a link to one: the only entries that may be opened
/// for reading, since opening a FIFO or a device can block or act.
bool IsPlainFile(const std::string& path);
/// True when `path` is a directory.
bool IsDirectoryPath(const std::string& path);
/// Deletes one file (never a directory; a link itself, never its target); true when it was
/// deleted.
bool RemoveFileAt(const std::string& path);
/// Creates one directory whose parent must exist; true when it was created.
bool MakeOneDirectory(const std::string& path);
/// True when `path` is a directory itself, not a link or junction leading to one.
bool IsPlainDirectory(const std::string& path);
/// Removes what `path` names unless it is a plain directory: a file, or a link or junction
/// itself (never what it leads to). True when something was removed.
bool RemoveNonDirectory(const std::string& path);
/// Renames `from` over `to` in one step. An existing `to` is replaced whole, a link itself
/// rather than its target; a reader that has the old `to` open goes on reading its bytes.
/// Windows systems that cannot replace a name still open move the old file aside first, to
/// `from` + ".old", and delete it there: the name is then missing for a moment. A folder at
/// `to` is never replaced nor moved: false.
bool ReplaceFileAt(const std::string& from, const std::string& to);
/// Whole seconds since `path` (not followed when a link) was last written; -1 when unknown.
std::int64_t SecondsSinceModified(const std::string& path);
/// When the file at `path` (followed when a link) was last written: whole seconds since
/// 1970-01-01 UTC; -1 when unknown.
std::int64_t ModifiedTimeAt(const std::string& path);
/// Sets the last-write time of the file at `path` to `unix_ms` (milliseconds since
/// 1970-01-01 UTC); true when set.
bool SetModifiedTime(const std::string& path, std::int64_t unix_ms);
/// True when the volume that holds `path` keeps write times to 2 seconds only (FAT).
bool HasCoarseFileTimes(const std::string& path);

/// A file's name (GBK), size and last-write time (milliseconds since 1970-01-01 UTC).
struct FileFacts {
  std::string name;
  std::int64_t size = 0;
  std::int64_t modified_ms = 0;
};
/// The plain files of `directory` (links to plain files as their targets), with the facts
/// the listing gives, in one pass: no folders, devices or names without a GBK form. False
/// when the directory cannot be read.
bool ListFileFacts(const std::string& directory, std::vector<FileFacts>& files);

/// The entries of `directory` other than "." and "..", hidden ones included, in the order
/// the system gives them. Names that have no GBK form are left out. False when the
/// directory cannot be read.
bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries);

/// Reads the whole file into `bytes`; false when it cannot be opened, read or held.
bool ReadFileBytes(const std::string& path, std::string& bytes);
/// Creates or replaces the file with `bytes`; false on any failure.
bool WriteFileBytes(const std::string& path, std::string_view bytes);
/// Size of a file (not a directory), or -1.
std::int64_t FileSizeAt(const std::string& path);

/// What the gallery shows of a file and a ZIP records: its size and its last write, in
/// seconds since 1970 (UTC). A link is followed to its target, as a download opens it.
struct FileStatus {
  std::int64_t size = 0;
  std::int64_t modified = 0;
};
/// False when `path` is no file (or link to one) that can be looked at.
bool FileStatusAt(const std::string& path, FileStatus& status);

/// Directory of the running executable, GBK, without a trailing separator.
std::string ExecutableDirectory();

}  // namespace platform
