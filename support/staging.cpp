/*
 * Stages whole files in a folder beside the download folder and moves each one in only when it is
 * complete. NewStagingPath gives a unique path there, PlaceStagedFile renames the file to a free
 * name without replacing anything, and SweepStaging deletes old leftovers.
 */
#include "support/staging.hpp"

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/file_share.hpp"
#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/numbered_name.hpp"

namespace support {
namespace {

std::string StagingFolder(const std::string& directory) { return directory + ".writing"; }

// A file staged this long ago belongs to a run that ended mid-write.
constexpr std::int64_t kStaleSeconds = 3600;

}  // namespace

std::string NewStagingPath(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = StagingFolder(directory);
  if (!CreateDirectoryTree(folder)) return {};
  // Steady-clock ticks plus a process-wide counter keep apart two paths made in the same tick.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return folder + kPathSeparator + std::to_string(now) + "-" + std::to_string(++counter) + ".part";
}

std::string PlaceStagedFile(const std::string& staged, const std::string& directory,
                            std::string_view name) {
  std::string placed = ClaimFreeName(name, [&](const std::string& candidate) {
    const std::string target = directory + candidate;
    if (platform::RenameNoReplace(staged, target)) return Claim::kClaimed;
    // A failed rename means taken only when something exists at the target; any other failure ends
    // the search.
    return FileExists(target) || DirectoryExists(target) ? Claim::kTaken : Claim::kFailed;
  });
  if (placed.empty()) RemoveFile(staged);
  return placed;
}

void SweepStaging() {
  const std::string folder = StagingFolder(DownloadDirectory());
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = folder + kPathSeparator + entry.name;
    // Directories are skipped; a file is removed only when it is at least kStaleSeconds old.
    if (!entry.is_directory && platform::SecondsSinceModified(path) >= kStaleSeconds)
      RemoveFile(path);
  }
}

}  // namespace support
