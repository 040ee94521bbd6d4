#pragma once
#include <string>

namespace transfer {

/// Deletes one file of the download folder for the delete routes: into the system's trash
/// while 删除到回收站 is on (the default), for good where the trash cannot take the file or
/// the key is off. Returns the log line that follows the route's "删除了" line and says where
/// the file went, or "" when the key makes deletes final. Thread safe; takes no lock of ours
/// (the Windows trash serialises its own calls).
std::string DeleteDownloadFile(const std::string& path);

}  // namespace transfer
