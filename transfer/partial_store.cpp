#include "transfer/partial_store.hpp"

#include <atomic>
#include <cstdio>
#include <random>

#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "transfer/mapped_writer.hpp"
#include "transfer/upload_placement.hpp"

namespace transfer {
namespace {

constexpr std::int64_t kRecordEveryBytes = 4 << 20;
constexpr auto kRecordEvery = std::chrono::seconds(1);
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kInfoSuffix = ".info";

std::string PartPath(const std::string& stem) { return PartialFolder() + stem + ".part"; }
std::string InfoPath(const std::string& stem) { return PartialFolder() + stem + ".info"; }

// Unique within this run by the counter and across runs by the seed; a clash with a file
// already there makes the exclusive create fail and the next stem is tried.
std::string NewStem() {
  static const std::uint64_t seed =
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  static std::atomic<std::uint64_t> counter{0};
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%llx", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(++counter));
  return text;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

platform::FileHandle OpenFile(const std::string& path, platform::FileCreation creation) {
  return platform::OpenMappedFile(path, platform::FileAccess::kReadWrite, creation,
                                  platform::kShareRead | platform::kShareWrite, 0);
}

}  // namespace

std::string PartialFolder() {
  return support::DownloadDirectory() + std::string(kPartialFolderName) + support::kPathSeparator;
}

bool PreparePartialFolder() {
  std::string download = support::DownloadDirectory();
  if (!support::DirectoryExists(download)) support::CreateDirectoryTree(download);
  std::string folder = PartialFolder();
  folder.pop_back();  // the folder itself, not what lies through it
  if (platform::IsPlainDirectory(folder)) return true;
  platform::RemoveNonDirectory(folder);
  platform::MakeOneDirectory(folder);
  return platform::IsPlainDirectory(folder);
}

bool ReadPartial(const std::string& stem, StoredPartial& stored) {
  std::string bytes;
  stored.stem = stem;
  return platform::ReadFileBytes(InfoPath(stem), bytes) &&
         DecodePartialRecord(bytes, stored.record) && support::FileExists(PartPath(stem));
}

void RemovePartial(const std::string& stem) {
  platform::RemoveFileAt(PartPath(stem));
  platform::RemoveFileAt(InfoPath(stem));
}

std::vector<StoredPartial> SweepPartials(std::int64_t max_age_seconds) {
  std::vector<StoredPartial> kept;
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::IsPlainDirectory(PartialFolder().substr(0, PartialFolder().size() - 1)) ||
      !platform::ListDirectory(PartialFolder(), entries)) {
    return kept;
  }
  for (const auto& entry : entries) {
    bool part = EndsWith(entry.name, kPartSuffix), info = EndsWith(entry.name, kInfoSuffix);
    if (entry.is_directory) continue;
    if (!part && !info) {
      platform::RemoveFileAt(PartialFolder() + entry.name);  // an old file moved aside
      continue;
    }
    std::string stem = entry.name.substr(0, entry.name.size() - (part ? kPartSuffix : kInfoSuffix).size());
    StoredPartial stored;
    if (!ReadPartial(stem, stored)) {
      // Half of a partial: a crash between making or removing its two files, or the partial
      // of an upload without a token, which cannot be resumed. Records of another layout
      // than this build's are no use either.
      platform::RemoveFileAt(PartialFolder() + entry.name);
      continue;
    }
    if (info) continue;  // each partial is judged once, by its .part entry
    std::int64_t part_age = platform::SecondsSinceModified(PartPath(stem));
    std::int64_t info_age = platform::SecondsSinceModified(InfoPath(stem));
    if (part_age < max_age_seconds || info_age < max_age_seconds) {
      stored.age = part_age < info_age ? part_age : info_age;
      kept.push_back(std::move(stored));
      continue;
    }
    RemovePartial(stem);
    support::AppendLog("已删除7天未续传的未完成文件" + stored.record.identity.name + "\r\n");
  }
  return kept;
}

bool PartialFile::Create(const PartialIdentity& identity, const std::string& address) {
  Keep();
  if (!PreparePartialFolder()) return false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string stem = NewStem();
    platform::FileHandle part = OpenFile(PartPath(stem), platform::FileCreation::kCreateNew);
    if (part == platform::kNoFile) continue;
    platform::CloseFile(part);
    stem_ = stem;
    identity_ = identity;
    if (OpenFresh(address)) return true;
    RemovePartial(stem);
    return false;
  }
  return false;
}

bool PartialFile::Continue(const StoredPartial& stored, std::int64_t offset) {
  Keep();
  if (offset < 0 || offset > stored.record.held || stored.record.identity.owner.empty()) return false;
  stem_ = stored.stem;
  identity_ = stored.record.identity;
  identity_bytes_ = stored.record.identity_bytes;
  sequence_ = stored.record.sequence;
  return OpenAt(offset);
}

// A fresh partial: empty, so nothing to cut and a count of 0 that needs no slot. Only an
// upload that can be resumed gets a record; one without stays a bare file until renamed.
bool PartialFile::OpenFresh(const std::string& address) {
  written_ = recorded_ = 0;
  recorded_at_ = std::chrono::steady_clock::now();
  if (resumable()) {
    record_ = OpenFile(InfoPath(stem_), platform::FileCreation::kCreateNew);
    std::string block = EncodeIdentity(identity_, address);
    identity_bytes_ = block.size();
    sequence_ = 0;
    if (record_ == platform::kNoFile || !platform::WriteFileAt(record_, 0, block)) return Close(), false;
  }
  writer_ = OpenWriter(PartPath(stem_), kOpenExisting);
  if (writer_ == 0) return Close(), false;
  return true;
}

// A resumed partial, positioned at `offset` with `offset` recorded as held before the file
// is cut there.
bool PartialFile::OpenAt(std::int64_t offset) {
  record_ = OpenFile(InfoPath(stem_), platform::FileCreation::kOpenExisting);
  if (record_ == platform::kNoFile) return false;
  platform::FileHandle part = OpenFile(PartPath(stem_), platform::FileCreation::kOpenExisting);
  std::int64_t length = -1;
  bool cut = part != platform::kNoFile && platform::GetFileLength(part, length) &&
             length >= offset;
  written_ = offset;
  // Never cut below a count the record still claims: the cut waits for the new count.
  cut = cut && RecordHeld() && platform::SetFileLength(part, offset);
  platform::CloseFile(part);
  if (cut) writer_ = OpenWriter(PartPath(stem_), kOpenExisting);
  if (writer_ == 0 || !SeekWriter(writer_, offset)) return Close(), false;
  return true;
}

bool PartialFile::Append(std::string_view bytes, bool& out_of_space) {
  out_of_space = false;
  if (writer_ == 0) return false;
  if (!WriteBytes(writer_, bytes)) {
    out_of_space = platform::LastWriteFailedForSpace();
    return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  if (resumable() && (written_ - recorded_ >= kRecordEveryBytes ||
                      std::chrono::steady_clock::now() - recorded_at_ >= kRecordEvery)) {
    RecordHeld();
  }
  return true;
}

void PartialFile::Rollback(std::int64_t count) {
  if (stem_.empty() || count < 0 || count > written_) return;
  written_ = count;
  // The lower count is recorded before the file is cut to it, as for a resume; the cut
  // gives back the space this request took (a full disk needs it most).
  if (resumable()) RecordHeld();
  CloseWriter(writer_);
  writer_ = 0;
  platform::FileHandle part = OpenFile(PartPath(stem_), platform::FileCreation::kOpenExisting);
  if (part != platform::kNoFile) {
    platform::SetFileLength(part, count);
    platform::CloseFile(part);
  }
}

bool PartialFile::RecordHeld() {
  ++sequence_;
  bool stored = platform::WriteFileAt(record_, HeldSlotOffset(identity_bytes_, sequence_),
                                      EncodeHeldSlot(sequence_, written_));
  recorded_ = written_;
  recorded_at_ = std::chrono::steady_clock::now();
  return stored;
}

void PartialFile::Close() {
  CloseWriter(writer_);
  writer_ = 0;
  platform::CloseFile(record_);
  record_ = platform::kNoFile;
}

bool PartialFile::Keep() {
  if (stem_.empty()) return false;
  // Nothing to resume: a resume starts at 0 anyway, and one without a token cannot.
  if (written_ == 0 || !resumable()) return Discard(), false;
  if (recorded_ != written_) RecordHeld();
  Close();
  stem_.clear();
  return true;
}

void PartialFile::Discard() {
  if (stem_.empty()) return;
  Close();
  RemovePartial(stem_);
  stem_.clear();
}

bool PartialFile::Complete(const std::string& target) {
  if (writer_ == 0 || written_ != identity_.size) return false;
  CloseWriter(writer_);  // cuts the file to the bytes written
  writer_ = 0;
  std::string part = PartPath(stem_);
  // Refused (a folder has the name, say): the partial stays, for Keep or Discard to settle.
  if (support::FileSizeOf(part) != written_ || !PlaceUpload(part, target, identity_)) return false;
  platform::CloseFile(record_);
  record_ = platform::kNoFile;
  if (resumable()) platform::RemoveFileAt(InfoPath(stem_));
  stem_.clear();
  return true;
}

}  // namespace transfer
