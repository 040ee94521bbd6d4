#include "platform/trash.hpp"

#include <gio/gio.h>

#include "platform/encoding.hpp"

// GIO's trash knows the per-volume trash folders, writes the .trashinfo record before it
// renames, removes that record again when the rename fails, and picks a free name on a
// clash, so a failure here always leaves the file in place.

namespace platform {
namespace {

bool Utf8Path(const std::string& path, std::string& utf8) {
  std::u16string units;
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return MultiByteToUtf16(path, kGbkCodePage, Conversion::kStrict, units) &&
         Utf16ToMultiByte(units, kUtf8CodePage, Conversion::kStrict, utf8);
}

}  // namespace

bool MoveToTrash(const std::string& path) {
  std::string native;
  if (!Utf8Path(path, native)) return false;
  // The local file system directly: the default one may load modules that talk to a
  // desktop session the program does not need and may not have.
  GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), native.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(file);
  return moved;
}

}  // namespace platform
