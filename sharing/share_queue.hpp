#pragma once
#include <string>
#include <vector>

// Shares run one after another on a thread of their own, so a drop of a large folder from
// another volume never holds the window or a worker; each file's outcome is logged, and a
// copy's progress every tenth of the file.

namespace sharing {

/// Queues what `gbk_paths` name (files and folders; "" for a path that had no GBK form) for
/// sharing into download/. Returns at once. Thread safe.
void SharePaths(const std::vector<std::string>& gbk_paths);

/// Waits until everything queued so far is shared, or `milliseconds` pass; true when done.
/// For tests and the command line's own start.
bool WaitForShares(int milliseconds);

}  // namespace sharing
