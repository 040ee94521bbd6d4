// Concurrency: every call holds the handle's entry lock in WriterHandles from start to end,
// so one file's record is never touched by two threads at once. Lock order: the caller's
// lock (UploadLock) -> entry lock -> the table's own lock (inside Add and Remove only).
#include "transfer/mapped_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/file_mapping.hpp"
#include "support/handle_table.hpp"
#include "transfer/mapped_file.hpp"

namespace transfer {
namespace {

std::atomic<std::int64_t> granularity_override{0};  // 0 = the platform's; set by tests

struct OpenMode {
  platform::FileAccess access;
  platform::FileCreation creation;
};

bool TranslateMode(std::int32_t mode, OpenMode& out) {
  using platform::FileAccess;
  using platform::FileCreation;
  switch (mode) {
    case kOpenForReading: out = {FileAccess::kRead, FileCreation::kOpenExisting}; return true;
    case kOpenExisting: out = {FileAccess::kReadWrite, FileCreation::kOpenExisting}; return true;
    case kCreateAlways: out = {FileAccess::kReadWrite, FileCreation::kCreateAlways}; return true;
    case kOpenAlways: out = {FileAccess::kReadWrite, FileCreation::kOpenAlways}; return true;
    default: return false;
  }
}

bool TranslateShare(std::int32_t share, unsigned& out) {
  static const unsigned kShares[] = {platform::kShareRead | platform::kShareWrite,
                                     platform::kShareWrite, platform::kShareRead,
                                     platform::kShareNone};
  if (share < kWriterSharesReadWrite || share > kWriterSharesNone) return false;
  out = kShares[share - 1];
  return true;
}

// The entry lock of one handle with its record, released when the guard goes.
class LockedRecord {
 public:
  explicit LockedRecord(std::int32_t handle) : handle_(static_cast<std::uint32_t>(handle)) {
    support::HandleTable::Value a = 0, b = 0;
    if (handle != 0 && WriterHandles().LockEntry(handle_, a, b)) {
      record_ = reinterpret_cast<MappedFileRecord*>(static_cast<std::intptr_t>(a));
    }
  }
  ~LockedRecord() {
    if (record_ != nullptr) WriterHandles().UnlockEntry(handle_);
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  MappedFileRecord* get() const { return record_; }
  std::uint32_t handle() const { return handle_; }

 private:
  std::uint32_t handle_;
  MappedFileRecord* record_ = nullptr;
};

}  // namespace

support::HandleTable& WriterHandles() {
  // Never destroyed: a worker still closing a file at exit must not meet a dead table.
  static support::HandleTable* table = new support::HandleTable;
  return *table;
}

std::int32_t OpenWriter(const std::string& path, std::int32_t mode, std::int32_t share,
                        std::uint32_t flags) {
  OpenMode open_mode{};
  unsigned share_bits = 0;
  if (!TranslateMode(mode, open_mode) || !TranslateShare(share, share_bits)) return 0;
  if (!(flags & platform::kRandomAccess)) flags |= platform::kSequentialScan;
  platform::FileHandle file =
      platform::OpenMappedFile(path, open_mode.access, open_mode.creation, share_bits, flags);
  if (file == platform::kNoFile) return 0;
  auto* record = new (std::nothrow) MappedFileRecord;
  support::HandleTable::Handle handle = 0;
  if (record != nullptr) {
    record->file = file;
    record->writable = open_mode.access == platform::FileAccess::kReadWrite;
    handle = WriterHandles().Add(reinterpret_cast<std::intptr_t>(record), 0);
  }
  if (handle == 0) {
    delete record;
    platform::CloseFile(file);  // a file just created stays behind, empty
    return 0;
  }
  return static_cast<std::int32_t>(handle);
}

bool WriteBytes(std::int32_t handle, std::string_view data) {
  if (data.empty()) return false;
  LockedRecord locked(handle);
  MappedFileRecord* record = locked.get();
  if (record == nullptr || !LoadRecord(*record) || !record->writable) return false;
  auto length = static_cast<std::int64_t>(data.size());
  char* target = MapRange(*record, record->position, length, true, WriterGranularity());
  if (target == nullptr) return false;
  if (!platform::WriteThroughView(record->file, record->position, target, data)) return false;
  record->position += length;
  return true;
}

std::int64_t GetWrittenSize(std::int32_t handle) {
  LockedRecord locked(handle);
  MappedFileRecord* record = locked.get();
  if (record == nullptr) return 0;
  LoadRecord(*record);  // a failed read keeps the last known size
  return record->file_size;
}

bool SeekWriter(std::int32_t handle, std::int64_t offset, std::int32_t origin) {
  LockedRecord locked(handle);
  MappedFileRecord* record = locked.get();
  if (record == nullptr || origin < 1 || origin > 3 || !LoadRecord(*record)) return false;
  std::int64_t base = origin == 1 ? 0 : origin == 2 ? record->file_size : record->position;
  std::int64_t target = offset > INT64_MAX - base ? INT64_MAX : base + offset;
  record->position = std::clamp<std::int64_t>(target, 0, record->file_size);
  return true;
}

void CloseWriter(std::int32_t handle) {
  LockedRecord locked(handle);
  MappedFileRecord* record = locked.get();
  if (record == nullptr) return;
  // Everything is released whatever state the file is in, so nothing outlives the handle.
  WriterHandles().Remove(locked.handle());
  CloseRecord(*record);
  delete record;
}

std::int64_t WriterGranularity() {
  std::int64_t value = granularity_override.load(std::memory_order_relaxed);
  return value > 0 ? value : platform::AllocationGranularity();
}

void SetWriterGranularity(std::int64_t granularity) {
  std::int64_t native = platform::AllocationGranularity();
  if (granularity <= 0) {
    granularity_override.store(0);
  } else if (granularity % native == 0) {
    granularity_override.store(granularity);
  }
}

bool GetViewPlacement(std::int32_t handle, ViewPlacement& placement) {
  LockedRecord locked(handle);
  const MappedFileRecord* record = locked.get();
  if (record == nullptr) return false;
  placement.view_offset = record->view_offset;
  placement.view_length = record->view_length;
  placement.view_delta = record->view_delta;
  return true;
}

}  // namespace transfer
