#pragma once
#include <functional>
#include <string>
#include <vector>

namespace support {

/// Names for SearchFiles' arguments at its call sites.
constexpr const char* kEveryFile = "*.*";
constexpr bool kNamesOnly = false, kFullPaths = true;      // full_paths
constexpr bool kSorted = true, kUnsorted = false;          // sorted
constexpr bool kRecursive = true, kThisFolderOnly = false;  // recursive

/// Lists the plain files (and links to them; no directories, FIFOs, sockets or devices,
/// which cannot be sent) of `directory` matching the "|"-separated `masks`
/// ("*" and "?" wildcards), optionally with the directory prefixed, sorted ascending by
/// unsigned GBK bytes, or recursive. Returns the list's size.
int SearchFiles(const std::string& directory, const std::string& masks,
                std::vector<std::string>& list, bool full_paths, bool sorted, bool recursive);

/// Called after every name found and every subdirectory searched, to keep the calling
/// thread's window events flowing; empty until the window installs one.
void SetSearchEventDrain(std::function<void()> drain);

}  // namespace support
