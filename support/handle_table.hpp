#pragma once
#include <atomic>
#include <cstdint>

#include "support/section_lock.hpp"

namespace support {

/// Stores a pair of values under a 32-bit handle and gives every entry a recursive lock of
/// its own, so work on one handle never waits for work on another. Handles are
/// block number * 65536 + 8 + 36 * k for entry k (0..999) of a block: the first is 8, the
/// second 44, the first of the second block 65544. A released entry's handle is issued again
/// by a later Add. 0 is never a handle. Thread safe: any thread may call any operation.
class HandleTable {
 public:
  using Handle = std::uint32_t;
  using Value = std::int64_t;

  static constexpr std::int32_t kEntriesPerBlock = 1000;
  static constexpr std::uint32_t kFirstEntryOffset = 8;
  static constexpr std::uint32_t kEntryStride = 36;
  static constexpr std::uint32_t kBlockSize = kFirstEntryOffset + kEntryStride * kEntriesPerBlock;
  /// Block numbers live in the handle's high 16 bits.
  static constexpr std::int32_t kMaxBlocks = 65536;

  HandleTable();
  /// Frees every block; whatever the stored values refer to is left alone.
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  /// Takes the lowest free entry of the first block with room; 0 when none can be had.
  Handle Add(Value value_a, Value value_b);
  /// Releases an entry in use; false for any other handle. Call it inside a LockEntry of the
  /// same handle, then UnlockEntry with both flags clear.
  bool Remove(Handle handle);
  /// Waits for the entry's lock; true with the lock held and the values read when the entry
  /// is in use. May be nested by the owning thread, each success paired with an UnlockEntry.
  bool LockEntry(Handle handle, Value& value_a, Value& value_b);
  /// Stores each value whose flag is set (only while the entry is in use), then leaves the
  /// entry's lock once. Only after a successful LockEntry by the same thread.
  void UnlockEntry(Handle handle, Value new_a = 0, bool set_a = false, Value new_b = 0,
                   bool set_b = false);
  /// Splits a handle; false unless it names an entry slot of a block this table has.
  bool DecodeHandle(Handle handle, std::uint32_t& block_number, std::uint32_t& offset) const;

  /// Blocks in the chain; 1 before the first block exists.
  std::int32_t BlockCount() const { return block_count_.load(std::memory_order_acquire); }

 private:
  struct Entry;
  struct Block;

  Block* NewBlock();
  /// Walks the chain without the table lock (blocks are never freed while the table lives).
  Entry* FindEntry(Handle handle, Block** block) const;

  std::atomic<Block*> first_block_{nullptr};  // set once by Add under table_lock_
  std::atomic<std::int32_t> block_count_{1};  // grown by Add under table_lock_
  SectionLock table_lock_;                    // serialises Add, Remove's look-up, chain growth
};

}  // namespace support
