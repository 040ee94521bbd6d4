#include "platform/trash.hpp"

#include <windows.h>
#include <shellapi.h>

#include <mutex>

#include "platform/encoding.hpp"
#include "platform/win32/wide_path.hpp"

// The shell's delete with undo allowed is the way into the Recycle Bin (IFileOperation
// would report each item, but wine does not implement it). With every question turned off
// the shell deletes a file the bin cannot hold for good instead, and says nothing; the bin's
// item count before and after tells the two apart. Our own trash calls take turns so that
// they do not count each other's files. A full bin that drops its oldest items to make room
// may not grow: the file is then reported deleted for good, the safe side to err on.

namespace platform {
namespace {

std::mutex trash_mutex;  // held for one count-delete-count sequence of MoveToTrash


// Items in the Recycle Bin of the volume that holds the file at `path`; -1 when that volume
// has none. The query takes a folder no longer than MAX_PATH.
long long BinItems(const std::wstring& path) {
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
  SHQUERYRBINFO info = {};
  info.cbSize = sizeof(info);
  if (SHQueryRecycleBinW(folder.c_str(), &info) != S_OK) return -1;
  return info.i64NumItems;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool MoveToTrash(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  std::lock_guard<std::mutex> lock(trash_mutex);
  const long long before = BinItems(wide);
  std::wstring from = wide;
  from.push_back(L'\0');  // a list of names, ended by an empty one
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  if (SHFileOperationW(&operation) != 0 || operation.fAnyOperationsAborted || Exists(wide)) {
    return false;
  }
  return before >= 0 && BinItems(wide) > before;
}

}  // namespace platform
