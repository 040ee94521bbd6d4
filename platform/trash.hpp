#pragma once
#include <string>

// The desktop's own trash: the freedesktop.org trash of the user running the program on
// POSIX, the Recycle Bin on Windows. Whatever lands there the PC's file manager can put
// back where it was, under its name.

namespace platform {

/// Moves the file at `path` (GBK, absolute) to the trash, without ever asking anything on
/// screen; true when it lies in the trash afterwards. False when the trash did not take it:
/// the file is then where it was, or (Windows) already deleted for good by the shell, which
/// does that with a file its Recycle Bin cannot hold. Never leaves a file half-moved.
/// Thread safe.
bool MoveToTrash(const std::string& path);

}  // namespace platform
