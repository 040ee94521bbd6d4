#pragma once
#include <string>

#include "transfer/partial_record.hpp"

// The last step of an upload: its complete partial takes the file's name. The stored file
// keeps the time the client gave for it, and a different file of that name is never
// destroyed: it goes to the trash first, as a delete would send it.

namespace transfer {

/// Gives the complete partial at `part` the client's file time (when usable), moves a
/// different file at `target` to the trash (logging it; 删除到回收站=0 replaces it for
/// good), then renames `part` over `target`. An identical file (same size and bytes) is
/// simply replaced. False when the rename fails. A download of the old file still running
/// keeps its bytes. Thread safe; called under UploadLock.
bool PlaceUpload(const std::string& part, const std::string& target, const PartialIdentity& identity);

/// True when the two files hold the same bytes (both plain files, same size).
bool SameFileBytes(const std::string& a, const std::string& b);

}  // namespace transfer
