#pragma once
#include <string>
#include <vector>

// What a drop or a command line names, turned into the files to share and the names they
// get in download/. A file keeps its own name. A folder is shared flat: each file below it,
// at any depth, named by its path from the folder's parent with the separators as "-"
// ("相册/2026/a.jpg" -> "相册-2026-a.jpg"), so files of one folder stay together in the
// listing and two subfolders' "a.jpg" never meet. Hidden entries (".git", ".DS_Store") and
// links inside folders are left out, and so is download/ itself.

namespace sharing {

struct ShareItem {
  std::string source;  // GBK path
  std::string name;    // GBK name in download/
};

/// The most files one drop or command line shares; the rest is reported, not shared.
constexpr std::size_t kMaxShareItems = 10000;

/// Appends what `path` shares to `items` (a file, or a folder's files). `skip_directory`
/// (a folder path) is never entered. False when the path names nothing that can be shared
/// or the list is full.
bool ListShareItems(const std::string& path, const std::string& skip_directory,
                    std::vector<ShareItem>& items);

/// The last part of a path ("C:\a\b.txt" -> "b.txt"), ignoring trailing separators.
std::string LastPathPart(const std::string& path);

}  // namespace sharing
