#include "transfer/download_delete.hpp"

#include "platform/trash.hpp"
#include "support/file_system.hpp"
#include "support/shared_state.hpp"

// Only the one named file is touched: an upload's unfinished file lives elsewhere, and a
// file being downloaded keeps streaming from its open handle wherever its name goes.

namespace transfer {

std::string DeleteDownloadFile(const std::string& path) {
  if (!support::Shared.delete_to_trash) {
    support::RemoveFile(path);
    return "";
  }
  if (platform::MoveToTrash(path)) return "已移到回收站\r\n";
  // Refused (no trash on that volume, no home folder, a name the trash cannot record): the
  // file is still here, unless the Windows shell has already deleted it for good itself.
  if (!support::FileExists(path) || support::RemoveFile(path)) {
    return "回收站不能接收，已彻底删除\r\n";
  }
  return "未能删除，文件仍在\r\n";
}

}  // namespace transfer
