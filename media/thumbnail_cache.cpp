/*
 * Maps each state of a download/ file (its name, size and modified time) to a hashed file name in
 * the thumbnail folder, writes thumbnails there through a temporary file and a rename, and deletes
 * cache files that no present file maps to. ThumbnailCachePath is the one key both the writer and
 * the sweep compute, so a file whose size or time changes maps to a new name and its old entry
 * becomes sweepable. Sweeps are spaced out by a process-wide steady-clock timestamp.
 */
#include "media/thumbnail_cache.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/safe_name.hpp"

namespace media {
namespace {

constexpr const char* kSuffix = ".jpg";
constexpr std::int64_t kSweepEverySeconds = 600;

// Starts at 0, so the first SweepThumbnailsNowAndThen sweeps once the steady clock reads more than
// 600 seconds.
std::atomic<std::int64_t> last_sweep{0};  // steady-clock seconds; written by sweeps

std::int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// FNV-1a over the name's bytes and the two numbers: 64 bits leave no room for two states
// of two files to meet in a folder of thousands.
std::string KeyText(const std::string& name, std::int64_t size, std::int64_t modified) {
  std::uint64_t hash = 14695981039346656037ULL;
  auto mix = [&hash](const std::string& bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
    hash = (hash ^ 0xFF) * 1099511628211ULL;  // a separator no name byte sequence can fake
  };
  mix(name);
  mix(std::to_string(size));
  mix(std::to_string(modified));
  char text[17];
  // Sixteen hex digits plus the terminator fill the 17 bytes; a hash of 0x1f gives
  // "000000000000001f".
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string FileNameOf(const std::string& path) {
  // With no separator, npos + 1 wraps to 0 and the whole text is returned.
  return path.substr(path.find_last_of(support::kPathSeparator) + 1);
}

}  // namespace

std::string ThumbnailFolder() {
  return support::DownloadDirectory() + ".thumbs" + support::kPathSeparator;
}

std::string ThumbnailCachePath(const std::string& name, std::int64_t size, std::int64_t modified) {
  return ThumbnailFolder() + KeyText(name, size, modified) + kSuffix;
}

bool StoreThumbnail(const std::string& path, const std::string& jpeg) {
  if (!support::DirectoryExists(ThumbnailFolder()) &&
      !support::CreateDirectoryTree(ThumbnailFolder()))
    return false;
  // The ".part" file sits in the thumbnail folder, so a sweep removes any that are left behind.
  const std::string part = path + ".part";
  if (!platform::WriteFileBytes(part, jpeg)) return false;
  if (platform::ReplaceFileAt(part, path)) return true;
  // A failed rename leaves no temporary file behind.
  platform::RemoveFileAt(part);
  return false;
}

void SweepThumbnails() {
  // Stamped before the listing, so callers arriving during a slow sweep see it as recent.
  last_sweep = SteadySeconds();
  std::vector<platform::DirectoryEntry> cached;
  if (!platform::ListDirectory(ThumbnailFolder(), cached) || cached.empty()) return;
  const std::string directory = support::DownloadDirectory();
  std::vector<platform::DirectoryEntry> files;
  if (!platform::ListDirectory(directory, files)) return;  // keep all rather than guess
  std::set<std::string> wanted;
  for (const platform::DirectoryEntry& file : files) {
    const std::string& name = file.name;
    // Entries skipped here add no key, so their cache files are removed below.
    if (!file.is_file || !support::IsSafeFileName(name)) continue;
    const std::string path = directory + name;
    wanted.insert(FileNameOf(ThumbnailCachePath(name, platform::FileSizeAt(path),
                                                platform::ModifiedTimeAt(path))));
  }
  for (const platform::DirectoryEntry& entry : cached) {
    // Subfolders are left alone; only files are compared and removed.
    if (!entry.is_directory && wanted.count(entry.name) == 0)
      platform::RemoveNonDirectory(ThumbnailFolder() + entry.name);
  }
}

void SweepThumbnailsNowAndThen() {
  // With the last sweep at 1000 s, a call at 1600 s does nothing and one at 1601 s sweeps.
  if (SteadySeconds() - last_sweep.load() > kSweepEverySeconds) SweepThumbnails();
}

}  // namespace media
