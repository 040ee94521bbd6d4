#include "transfer/upload_placement.hpp"

#include <cstring>
#include <vector>

#include "platform/file_reader.hpp"
#include "platform/files.hpp"
#include "platform/trash.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"
#include "transfer/file_time.hpp"

namespace transfer {
namespace {

constexpr std::size_t kCompareChunk = 1 << 20;

enum class OldFile { kNone, kTrashed, kRefused };

// The old file of the name, when it differs from the new one, goes where a delete would
// send it. A trash that refuses it (no trash on that volume, a name it cannot record)
// leaves it for the rename to replace for good, as a delete would have deleted it.
OldFile SetAsideOldFile(const std::string& part, const std::string& target) {
  if (!platform::IsPlainFile(target) || !support::Shared.delete_to_trash ||
      SameFileBytes(part, target)) {
    return OldFile::kNone;
  }
  return platform::MoveToTrash(target) ? OldFile::kTrashed : OldFile::kRefused;
}

}  // namespace

bool SameFileBytes(const std::string& a, const std::string& b) {
  platform::FileReader first, second;
  if (!first.Open(a) || !second.Open(b) || first.Size() < 0 || first.Size() != second.Size())
    return false;
  std::vector<char> one(kCompareChunk), two(kCompareChunk);
  for (std::int64_t at = 0; at < first.Size();) {
    const std::int64_t got = first.ReadAt(at, one.data(), one.size());
    if (got <= 0 || second.ReadAt(at, two.data(), static_cast<std::size_t>(got)) != got ||
        std::memcmp(one.data(), two.data(), static_cast<std::size_t>(got)) != 0) {
      return false;
    }
    at += got;
  }
  return true;
}

bool PlaceUpload(const std::string& part, const std::string& target, const PartialIdentity& identity) {
  std::int64_t ms = 0;
  if (UsableFileTime(identity.modified, UnixMsNow(), ms)) platform::SetModifiedTime(part, ms);
  const OldFile old = SetAsideOldFile(part, target);
  const bool placed = platform::ReplaceFileAt(part, target);
  if (old == OldFile::kTrashed) support::AppendLog(identity.name + "的旧版本已移到回收站\r\n");
  if (old == OldFile::kRefused && placed)
    support::AppendLog(identity.name + "的旧版本回收站不能接收，已被新文件替换\r\n");
  return placed;
}

}  // namespace transfer
