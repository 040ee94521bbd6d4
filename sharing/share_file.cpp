#include "sharing/share_file.hpp"

#include <functional>
#include <vector>

#include "platform/file_reader.hpp"
#include "support/file_system.hpp"
#include "support/numbered_name.hpp"
#include "support/staging.hpp"

namespace sharing {
namespace {

// Walks `name` and its numbered forms: `take` claims a free one in a step that fails when
// the name exists; a taken one with the same bytes as `source` ends the walk.
ShareOutcome Walk(const std::string& source, const std::string& directory, const std::string& name,
                  const std::function<bool(const std::string&)>& take, ShareResult taken) {
  for (int number = 1; number <= support::kMaxNameNumber; ++number) {
    const std::string candidate = support::NumberedName(name, number);
    const std::string target = directory + candidate;
    if (take(target)) return {taken, candidate};
    const bool exists = support::FileExists(target);
    if (!exists && !support::DirectoryExists(target)) break;  // failed for another reason
    if (exists && SameContent(source, target)) return {ShareResult::kAlreadyThere, candidate};
  }
  return {};
}

}  // namespace

bool SameContent(const std::string& a, const std::string& b) {
  if (platform::SameFile(a, b)) return true;
  platform::FileReader first, second;
  if (!first.Open(a) || !second.Open(b) || first.Size() != second.Size() || first.Size() < 0)
    return false;
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<char> one(kPiece), two(kPiece);
  for (std::int64_t offset = 0; offset < first.Size();) {
    const std::int64_t got = first.ReadAt(offset, one.data(), kPiece);
    if (got <= 0 || second.ReadAt(offset, two.data(), static_cast<std::size_t>(got)) != got ||
        !std::equal(one.begin(), one.begin() + got, two.begin())) {
      return false;
    }
    offset += got;
  }
  return true;
}

ShareOutcome ShareFile(const std::string& source, const std::string& directory,
                       const std::string& name, const platform::CopyProgress& progress) {
  ShareOutcome linked = Walk(source, directory, name, [&](const std::string& target) {
    return platform::LinkFile(source, target);
  }, ShareResult::kLinked);
  if (linked.result != ShareResult::kFailed) return linked;
  // No link here (another volume, or a file system without them): a copy.
  const std::string staged = support::NewStagingPath(directory);
  if (staged.empty() || !platform::CopyFileKeepingTime(source, staged, progress)) return {};
  ShareOutcome copied = Walk(source, directory, name, [&](const std::string& target) {
    return platform::RenameNoReplace(staged, target);
  }, ShareResult::kCopied);
  if (copied.result != ShareResult::kCopied) support::RemoveFile(staged);
  return copied;
}

}  // namespace sharing
