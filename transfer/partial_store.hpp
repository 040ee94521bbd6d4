#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_mapping.hpp"
#include "transfer/partial_record.hpp"

// Uploads are written to partial files in a folder of their own inside download/ (".uploading":
// a subfolder, so the listing and delete-all pass it by and no name reaches it). Each partial
// has a record file beside it with its identity and the count of bytes safely in it. The real
// name changes only when a partial is complete: it is renamed over the name in one step.
//
// Crash safety: the held count is written to the record only after its bytes are in the file
// (a write call, or a copy into the file's mapping: both belong to the system once made), so
// after a kill the count never exceeds what the partial truly holds. The file itself may be
// longer (the writer grows it ahead of the data); a resume cuts it to the offset first.
//
// An upload without a token (curl, scripts) cannot be resumed: its partial has no record and
// goes as soon as the upload breaks. Nothing here locks; the upload receiver keeps the
// resting partials in its index (transfer/partial_index.hpp) and decides what goes.

namespace transfer {

constexpr std::string_view kPartialFolderName = ".uploading";
/// DownloadDirectory + kPartialFolderName + separator.
std::string PartialFolder();
/// Makes sure the partial folder is a plain directory: a link or file planted in its place
/// is removed (never followed) and the folder made. False when that fails.
bool PreparePartialFolder();

/// A partial upload on disk: stem + ".part" holds the bytes, stem + ".info" the record.
struct StoredPartial {
  std::string stem;
  PartialRecord record;
  std::int64_t age = 0;  // seconds since it was last written
};
/// The partial `stem`; false when its record is missing or does not read whole.
bool ReadPartial(const std::string& stem, StoredPartial& stored);
/// Deletes a partial's two files.
void RemovePartial(const std::string& stem);
/// Partials untouched for this long are removed by SweepPartials.
constexpr std::int64_t kPartialMaxAgeSeconds = 7 * 24 * 3600;
/// Removes partials untouched for `max_age_seconds` (logging each) and stray files whose
/// other half is missing (a crash, or an upload without a token cut off by one); returns
/// the partials that stay. Only while no upload runs (startup, the daily restart).
std::vector<StoredPartial> SweepPartials(std::int64_t max_age_seconds = kPartialMaxAgeSeconds);

/// One partial being written: its writer handle, its record file and the bytes counted.
/// Not thread safe; owned by one upload record.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile() { Keep(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  /// Starts a new, empty partial for `identity` from `address` under a name no other upload
  /// has; with a record only when the identity has an owner (the upload can be resumed).
  /// False, leaving nothing behind, when its files cannot be made.
  bool Create(const PartialIdentity& identity, const std::string& address);
  /// Continues `stored` from `offset` (at most its held count): records `offset` as held,
  /// then cuts the file there. False when the files cannot be opened or hold too little.
  bool Continue(const StoredPartial& stored, std::int64_t offset);
  /// Appends `bytes`; the record follows every few MiB or second. False when they could not
  /// all be written (`out_of_space` then says whether for want of disk space); nothing of
  /// them is counted then.
  bool Append(std::string_view bytes, bool& out_of_space);
  /// Goes back to `count` held (no more than now) and closes the partial's writer: what a
  /// failed request added is neither counted nor kept. Keep or Discard follow.
  void Rollback(std::int64_t count);
  /// Records the exact count and closes the files. True when the partial stays for a
  /// resume; one that holds nothing or has no record is deleted instead.
  bool Keep();
  /// Closes and deletes the partial.
  void Discard();
  /// With exactly the identity's size held: closes the partial, renames it over `target` and
  /// removes its record. False otherwise, the partial still this object's to Keep or Discard.
  bool Complete(const std::string& target);

  bool IsOpen() const { return writer_ != 0; }
  /// True from Create or Continue until Keep, Discard or a Complete that succeeded.
  bool HasPartial() const { return !stem_.empty(); }
  bool resumable() const { return !identity_.owner.empty(); }
  std::int64_t held() const { return written_; }
  const std::string& stem() const { return stem_; }
  const PartialIdentity& identity() const { return identity_; }

 private:
  bool OpenFresh(const std::string& address);
  bool OpenAt(std::int64_t offset);
  bool RecordHeld();
  void Close();

  std::string stem_;
  PartialIdentity identity_;
  std::int32_t writer_ = 0;                          // mapped writer handle of stem.part
  platform::FileHandle record_ = platform::kNoFile;  // stem.info
  std::size_t identity_bytes_ = 0;
  std::uint64_t sequence_ = 0;  // of the last slot written
  std::int64_t written_ = 0;    // bytes in the partial, all of them written
  std::int64_t recorded_ = 0;   // the count last written to the record
  std::chrono::steady_clock::time_point recorded_at_;
};

}  // namespace transfer
