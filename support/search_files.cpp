#include "support/search_files.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/gbk_chars.hpp"
#include "support/name_mask.hpp"

namespace support {
namespace {

std::mutex drain_mutex;
std::shared_ptr<const std::function<void()>> drain_hook;  // guarded by drain_mutex

// Copies the hook under the lock and runs it outside, so a hook may take its time.
void DrainEvents() {
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard<std::mutex> lock(drain_mutex);
    hook = drain_hook;
  }
  if (hook && *hook) (*hook)();
}

// Splits at "|" characters, never at a GBK trail byte that happens to be 0x7C.
std::vector<std::string_view> SplitMasks(std::string_view masks) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < masks.size(); i += GbkCharLength(masks, i)) {
    if (masks[i] != '|') continue;
    parts.push_back(masks.substr(start, i - start));
    start = i + 1;
  }
  parts.push_back(masks.substr(start));
  return parts;
}

// Ascending by unsigned bytes: a GBK character compares as its lead byte then its trail
// byte, ASCII sorts before Chinese, and upper case before lower case.
void SortNames(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
  });
}

}  // namespace

int SearchFiles(const std::string& directory, const std::string& masks,
                std::vector<std::string>& list, bool full_paths, bool sorted, bool recursive) {
  // With recursion the nested calls keep adding to the caller's list.
  if (!recursive) list.clear();
  if (directory.empty()) return static_cast<int>(list.size());
  std::string base = directory;
  if (!GbkEndsWith(base, kPathSeparator)) base += kPathSeparator;

  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(base, entries);
  for (std::string_view mask : SplitMasks(masks)) {
    for (const platform::DirectoryEntry& entry : entries) {
      if (!entry.is_file || !MatchesMask(entry.name, mask)) continue;
      list.push_back(full_paths ? base + entry.name : entry.name);
      DrainEvents();
    }
  }
  if (sorted) SortNames(list);
  if (recursive) {
    // Links are not followed: a link back up the tree would never end.
    for (const platform::DirectoryEntry& entry : entries) {
      if (!entry.is_directory || entry.is_link) continue;
      SearchFiles(base + entry.name, masks, list, full_paths, sorted, recursive);
      DrainEvents();
    }
  }
  return static_cast<int>(list.size());
}

void SetSearchEventDrain(std::function<void()> drain) {
  auto hook = std::make_shared<const std::function<void()>>(std::move(drain));
  std::lock_guard<std::mutex> lock(drain_mutex);
  drain_hook = std::move(hook);
}

}  // namespace support
