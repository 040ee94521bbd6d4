#pragma once
#include <string>

#include "platform/file_share.hpp"

// One file shared from the PC into download/: a hard link when the file lies on the same
// volume (instant, no space, the same modification time since it is the same file), else a
// copy made in download/.writing/ that takes its modification time and moves in when whole.
// A name already in download/ with other bytes is kept: the share takes the next numbered
// name ("a (2).jpg"); a name holding the same bytes means the file is already shared.

namespace sharing {

enum class ShareResult { kLinked, kCopied, kAlreadyThere, kFailed };

struct ShareOutcome {
  ShareResult result = ShareResult::kFailed;
  std::string name;  // GBK name in the folder; empty on kFailed
};

/// True when the two files hold the same bytes (or are one file).
bool SameContent(const std::string& a, const std::string& b);

/// Shares the plain file `source` into `directory` (ending in a separator) as `name` or a
/// numbered form of it. `progress` is called during a copy. Blocks for a copy's length.
ShareOutcome ShareFile(const std::string& source, const std::string& directory,
                       const std::string& name, const platform::CopyProgress& progress);

}  // namespace sharing
