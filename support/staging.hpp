#pragma once
#include <string>
#include <string_view>

// Files that arrive whole from inside the program (texts, copies of shared files) are written
// in download/.writing/ and moved into download/ only when complete, under a name that is
// free: a half-written file is never listed, and no file already there is ever replaced.
// The folder is a folder, so the listing and delete-all never see it.

namespace support {

/// A fresh path in `directory` (ending in a separator; download/ in the program) + ".writing",
/// made when missing; "" when it cannot be made. Thread safe.
std::string NewStagingPath(const std::string& directory);

/// Moves the complete file `staged` into `directory` (which ends in a separator) as `name`,
/// or as its first numbered form that is free ("a (2).txt"); never replaces. Returns the
/// name used, or "" (and removes `staged`) when none could be taken.
std::string PlaceStagedFile(const std::string& staged, const std::string& directory,
                            std::string_view name);

/// At start: removes what a run that ended mid-write left in download/.writing/.
void SweepStaging();

}  // namespace support
