// Concurrency: table_lock_ serialises Add, the look-up half of Remove and the growth of the
// chain. LockEntry, UnlockEntry and DecodeHandle walk the chain without it: blocks are never
// freed while the table lives and a block's next pointer is written once.
// An entry's values change either in Add while the entry is not in use (under table_lock_)
// or under the entry's own lock; the state is published with release and read with acquire.
// Lock order: entry lock -> table_lock_ (retiring a handle inside LockEntry), never the
// other way: Add takes no entry lock and Remove leaves table_lock_ before the entry lock.
#include "support/handle_table.hpp"

#include <new>

namespace support {
namespace {

constexpr std::int32_t kNeverUsed = 0;
constexpr std::int32_t kInUse = 1;
constexpr std::int32_t kReleased = -1;

}  // namespace

struct HandleTable::Entry {
  std::atomic<std::int32_t> state{kNeverUsed};
  Value value_a = 0;  // see the top of the file for who may write these
  Value value_b = 0;
  SectionLock lock;
};

struct HandleTable::Block {
  std::atomic<std::int32_t> used_count{0};  // entries in state kInUse
  std::atomic<Block*> next_block{nullptr};  // written once, under table_lock_
  Entry entries[kEntriesPerBlock];
};

HandleTable::HandleTable() = default;

HandleTable::~HandleTable() {
  Block* block = first_block_.load(std::memory_order_acquire);
  while (block != nullptr) {
    Block* next = block->next_block.load(std::memory_order_acquire);
    delete block;
    block = next;
  }
}

HandleTable::Block* HandleTable::NewBlock() { return new (std::nothrow) Block; }

HandleTable::Handle HandleTable::Add(Value value_a, Value value_b) {
  SectionGuard guard(table_lock_);
  if (first_block_.load(std::memory_order_relaxed) == nullptr) {
    first_block_.store(NewBlock(), std::memory_order_release);
  }
  Block* block = first_block_.load(std::memory_order_relaxed);
  for (std::uint32_t number = 0; block != nullptr; ++number) {
    if (block->used_count.load(std::memory_order_acquire) < kEntriesPerBlock) {
      for (std::uint32_t k = 0; k < kEntriesPerBlock; ++k) {
        Entry& entry = block->entries[k];
        if (entry.state.load(std::memory_order_acquire) == kInUse) continue;
        entry.value_a = value_a;
        entry.value_b = value_b;
        block->used_count.fetch_add(1, std::memory_order_acq_rel);
        entry.state.store(kInUse, std::memory_order_release);
        return (number << 16) + kFirstEntryOffset + kEntryStride * k;
      }
    }
    Block* next = block->next_block.load(std::memory_order_acquire);
    if (next == nullptr && static_cast<std::int32_t>(number) + 1 < kMaxBlocks) {
      // On allocation failure the chain stays as it was and a later Add tries again.
      next = NewBlock();
      if (next != nullptr) {
        block_count_.fetch_add(1, std::memory_order_acq_rel);
        block->next_block.store(next, std::memory_order_release);
      }
    }
    block = next;
  }
  return 0;
}

bool HandleTable::Remove(Handle handle) {
  Block* block = nullptr;
  Entry* entry = nullptr;
  {
    SectionGuard guard(table_lock_);
    entry = FindEntry(handle, &block);
    if (entry == nullptr || entry->state.load(std::memory_order_acquire) != kInUse) return false;
  }
  SectionGuard entry_guard(entry->lock);
  if (entry->state.load(std::memory_order_acquire) != kInUse) return false;
  entry->value_a = 0;
  entry->value_b = 0;
  // Released before the count drops, so an Add that sees room also finds the free entry.
  entry->state.store(kReleased, std::memory_order_release);
  block->used_count.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

bool HandleTable::LockEntry(Handle handle, Value& value_a, Value& value_b) {
  Entry* entry = FindEntry(handle, nullptr);
  // A never-used entry has no owner to wait for.
  if (entry == nullptr || entry->state.load(std::memory_order_acquire) == kNeverUsed) return false;
  entry->lock.Enter();
  if (entry->state.load(std::memory_order_acquire) != kInUse) {
    entry->lock.Leave();
    return false;
  }
  value_a = entry->value_a;
  value_b = entry->value_b;
  return true;
}

void HandleTable::UnlockEntry(Handle handle, Value new_a, bool set_a, Value new_b, bool set_b) {
  Entry* entry = FindEntry(handle, nullptr);
  if (entry == nullptr) return;
  if (entry->state.load(std::memory_order_acquire) == kInUse) {
    if (set_a) entry->value_a = new_a;
    if (set_b) entry->value_b = new_b;
  }
  entry->lock.Leave();
}

bool HandleTable::DecodeHandle(Handle handle, std::uint32_t& block_number,
                               std::uint32_t& offset) const {
  if (first_block_.load(std::memory_order_acquire) == nullptr) return false;
  block_number = handle >> 16;
  offset = handle & 0xFFFFu;
  // Only offsets of entry starts are accepted, so a stray value cannot name half an entry.
  return block_number < static_cast<std::uint32_t>(BlockCount()) && offset >= kFirstEntryOffset &&
         offset < kBlockSize && (offset - kFirstEntryOffset) % kEntryStride == 0;
}

HandleTable::Entry* HandleTable::FindEntry(Handle handle, Block** block_out) const {
  std::uint32_t number = 0;
  std::uint32_t offset = 0;
  if (!DecodeHandle(handle, number, offset)) return nullptr;
  Block* block = first_block_.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < number && block != nullptr; ++i) {
    block = block->next_block.load(std::memory_order_acquire);
  }
  if (block == nullptr) return nullptr;
  if (block_out != nullptr) *block_out = block;
  return &block->entries[(offset - kFirstEntryOffset) / kEntryStride];
}

}  // namespace support
