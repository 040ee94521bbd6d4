/*
 * Turns a dropped or named path into ShareItems: a plain file becomes one item under its last path
 * part, while a folder goes to AddFolder, which recurses through it and builds each file's flat
 * name from the chain of folder names. Dot entries, links, the skip folder and folders past the
 * depth cap are not entered. When the list reaches kMaxShareItems, the shared `full` flag makes
 * every level of the recursion return, and ListShareItems then reports false.
 */
#include "sharing/share_list.hpp"

#include "platform/file_share.hpp"
#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/gbk_chars.hpp"
#include "support/safe_name.hpp"

namespace sharing {
namespace {

// AddFolder starts at depth 0, so folders up to 32 levels below the shared one are read and deeper
// ones are silently left out.
constexpr int kMaxDepth = 32;

bool IsSeparator(char c) { return c == '/' || c == support::kPathSeparator; }

// Separators are ASCII, never GBK trail bytes except "\" (0x5C), so the walk steps by
// characters.
std::string TrimTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

void AddFolder(const std::string& folder, const std::string& prefix, const std::string& skip,
               int depth, std::vector<ShareItem>& items, bool& full) {
  // The skip folder is compared with SameFile rather than by its text, so download/ reached under
  // another spelling is still left out.
  if (depth > kMaxDepth || (!skip.empty() && platform::SameFile(folder, skip))) return;
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.name.empty() || entry.name[0] == '.' || entry.is_link) continue;
    const std::string path = folder + support::kPathSeparator + entry.name;
    // Built for each entry, whether file or folder. For example, prefix "docs" and entry "x.txt"
    // give "docs-x.txt", and a subfolder passes its own built name on as the next prefix.
    const std::string name = prefix + "-" + entry.name;
    if (entry.is_directory) {
      AddFolder(path, name, skip, depth + 1, items, full);
    } else if (entry.is_file && support::IsSafeFileName(name)) {
      // The check comes before the push, so the item that would pass the limit is not added;
      // `full` then stops every caller.
      if (items.size() >= kMaxShareItems) {
        full = true;
        return;
      }
      items.push_back({path, name});
    }
    // This also covers a recursive call that filled the list, so no more entries are read at this
    // level.
    if (full) return;
  }
}

}  // namespace

std::string LastPathPart(const std::string& path) {
  const std::string trimmed = TrimTrailingSeparators(path);
  std::size_t start = 0;
  // Steps by GBK characters so that a trail byte equal to "\" is never taken as a separator.
  for (std::size_t i = 0; i < trimmed.size(); i += support::GbkCharLength(trimmed, i)) {
    if (IsSeparator(trimmed[i])) start = i + 1;
  }
  return trimmed.substr(start);
}

bool ListShareItems(const std::string& path, const std::string& skip_directory,
                    std::vector<ShareItem>& items) {
  const std::string trimmed = TrimTrailingSeparators(path);
  const std::string name = LastPathPart(trimmed);
  // A list that is already full adds nothing and reports false.
  if (name.empty() || items.size() >= kMaxShareItems) return false;
  if (platform::IsPlainFile(trimmed)) {
    if (!support::IsSafeFileName(name)) return false;
    items.push_back({trimmed, name});
    return true;
  }
  if (!platform::IsDirectoryPath(trimmed)) return false;
  bool full = false;
  const std::size_t before = items.size();
  AddFolder(trimmed, name, skip_directory, 0, items, full);
  // Items added before the list filled stay in `items` even though this returns false. A folder
  // holding nothing shareable, such as only hidden entries, also gives false.
  return !full && items.size() > before;
}

}  // namespace sharing
