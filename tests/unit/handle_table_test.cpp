#include "support/handle_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using support::HandleTable;
using Handle = HandleTable::Handle;
using Value = HandleTable::Value;

constexpr auto kDeadlock = std::chrono::seconds(10);

// Runs `work` on its own thread and reports whether it ended within kDeadlock. A stuck thread
// is left behind detached; it keeps the table alive through the shared_ptr it captured.
bool FinishesOnOtherThread(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work, done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(kDeadlock) == std::future_status::ready;
}

bool LockFromOtherThread(const std::shared_ptr<HandleTable>& table, Handle handle,
                         Value* a = nullptr, Value* b = nullptr) {
  auto locked = std::make_shared<bool>(false);
  auto values = std::make_shared<std::pair<Value, Value>>();
  bool finished = FinishesOnOtherThread([table, handle, locked, values] {
    *locked = table->LockEntry(handle, values->first, values->second);
    if (*locked) table->UnlockEntry(handle);
  });
  EXPECT_TRUE(finished) << "entry lock of " << handle << " was left held";
  if (a != nullptr) *a = values->first;
  if (b != nullptr) *b = values->second;
  return finished && *locked;
}

TEST(HandleTableTest, IssuesHandlesInOrderAndChainsBlocks) {
  HandleTable table;
  EXPECT_EQ(table.BlockCount(), 1);
  EXPECT_EQ(table.Add(1, 2), 8u);
  EXPECT_EQ(table.Add(3, 4), 44u);
  for (Value k = 2; k < HandleTable::kEntriesPerBlock; ++k) {
    ASSERT_EQ(table.Add(k, 0), 8u + 36u * static_cast<Handle>(k));
  }
  EXPECT_EQ(table.BlockCount(), 1);
  EXPECT_EQ(table.Add(7, 7), 65544u);
  EXPECT_EQ(table.BlockCount(), 2);
  EXPECT_EQ(table.Add(7, 7), 65580u);

  // A released entry is the lowest free one again, and its handle value comes back.
  Value a = 0, b = 0;
  ASSERT_TRUE(table.LockEntry(44, a, b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_TRUE(table.Remove(44));
  table.UnlockEntry(44);
  EXPECT_EQ(table.Add(5, 6), 44u);
  ASSERT_TRUE(table.LockEntry(44, a, b));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  table.UnlockEntry(44);
  EXPECT_EQ(table.BlockCount(), 2);
}

TEST(HandleTableTest, RejectsMalformedAndUnusedHandles) {
  HandleTable empty;
  Value a = 0, b = 0;
  EXPECT_FALSE(empty.LockEntry(0, a, b));
  EXPECT_FALSE(empty.LockEntry(8, a, b));
  EXPECT_FALSE(empty.Remove(8));
  empty.UnlockEntry(8);  // must do nothing

  HandleTable table;
  ASSERT_EQ(table.Add(1, 1), 8u);
  const Handle bad[] = {0, 4, 9, 43, 80, 36008, 0xFFFF, 65544, 0xFFFF0008u};
  for (Handle handle : bad) {
    std::uint32_t block = 0, offset = 0;
    EXPECT_FALSE(table.LockEntry(handle, a, b)) << handle;
    EXPECT_FALSE(table.Remove(handle)) << handle;
    table.UnlockEntry(handle, 9, true, 9, true);
    if (handle == 80) continue;  // well formed, merely never used
    EXPECT_FALSE(table.DecodeHandle(handle, block, offset)) << handle;
  }
  std::uint32_t block = 9, offset = 0;
  EXPECT_TRUE(table.DecodeHandle(35972, block, offset));
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(offset, 35972u);
  ASSERT_TRUE(table.LockEntry(8, a, b));  // the bad handles touched nothing
  EXPECT_EQ(a, 1);
  table.UnlockEntry(8);
}

TEST(HandleTableTest, RemovedHandleCannotBeLockedOrRemovedAgain) {
  auto table = std::make_shared<HandleTable>();
  Handle handle = table->Add(1, 2);
  Value a = 0, b = 0;
  ASSERT_TRUE(table->LockEntry(handle, a, b));
  EXPECT_TRUE(table->Remove(handle));
  table->UnlockEntry(handle);
  EXPECT_FALSE(table->Remove(handle));
  EXPECT_FALSE(table->LockEntry(handle, a, b));
  // The failed LockEntry left no lock behind: once re-issued, another thread can take it.
  ASSERT_EQ(table->Add(3, 4), handle);
  EXPECT_TRUE(LockFromOtherThread(table, handle, &a, &b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
}

TEST(HandleTableTest, NestedLockNeedsOneUnlockPerLock) {
  auto table = std::make_shared<HandleTable>();
  Handle handle = table->Add(1, 2);
  Value a = 0, b = 0;
  ASSERT_TRUE(table->LockEntry(handle, a, b));
  ASSERT_TRUE(table->LockEntry(handle, a, b));
  table->UnlockEntry(handle, 10, true, 0, false);

  std::atomic<bool> other_locked{false};
  std::thread other([&] {
    Value x = 0, y = 0;
    if (table->LockEntry(handle, x, y)) {
      other_locked = true;
      table->UnlockEntry(handle);
    }
  });
  // Still held once: the other thread must not get in. (A slow machine can only hide a fault.)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(other_locked.load());
  table->UnlockEntry(handle, 0, false, 20, true);
  other.join();
  EXPECT_TRUE(other_locked.load());
  ASSERT_TRUE(table->LockEntry(handle, a, b));
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 20);
  table->UnlockEntry(handle);
}

TEST(HandleTableTest, WaiterSeesRemovalOrTheNextOwner) {
  for (bool reissue : {false, true}) {
    HandleTable table;
    Handle handle = table.Add(1, 2);
    Value a = 0, b = 0;
    ASSERT_TRUE(table.LockEntry(handle, a, b));
    std::promise<std::pair<bool, Value>> waiter_result;
    std::thread waiter([&] {
      Value x = 0, y = 0;
      bool locked = table.LockEntry(handle, x, y);
      if (locked) table.UnlockEntry(handle);
      waiter_result.set_value({locked, x});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it start waiting
    EXPECT_TRUE(table.Remove(handle));
    if (reissue) EXPECT_EQ(table.Add(7, 8), handle);
    table.UnlockEntry(handle);
    auto result = waiter_result.get_future();
    ASSERT_EQ(result.wait_for(kDeadlock), std::future_status::ready);
    waiter.join();
    auto [locked, value] = result.get();
    EXPECT_EQ(locked, reissue);
    if (reissue) EXPECT_EQ(value, 7);
  }
}

// Threads add, lock, nest, update, retire and re-add their own handles across two blocks
// while all of them also count on a few shared handles under the entry locks.
TEST(HandleTableTest, ThreadsAddLockRemoveAndReAdd) {
  constexpr int kThreads = 4;
  constexpr int kInitial = 300;  // 1200 live handles: the chain needs a second block
  constexpr int kSteps = 20000;
  constexpr int kShared = 3;
  HandleTable table;
  Handle shared[kShared];
  for (Handle& handle : shared) handle = table.Add(0, 0);
  std::atomic<int> failures{0};
  std::atomic<Value> shared_counts{0};

  auto run = [&](int thread) {
    std::mt19937 random(1234 + thread);
    std::vector<std::pair<Handle, Value>> own;  // handle and the value_b it should hold
    Value serial = 0;
    auto add = [&] {
      Handle handle = table.Add(thread, ++serial);
      if (handle == 0) return ++failures, void();
      own.push_back({handle, serial});
    };
    for (int i = 0; i < kInitial; ++i) add();
    for (int step = 0; step < kSteps; ++step) {
      int choice = static_cast<int>(random() % 4);
      if (choice == 0 || own.empty()) {
        add();
        continue;
      }
      if (choice == 3) {  // count on a shared handle
        Handle handle = shared[random() % kShared];
        Value a = 0, b = 0;
        if (!table.LockEntry(handle, a, b))
          ++failures;
        else
          table.UnlockEntry(handle, a + 1, true), ++shared_counts;
        continue;
      }
      std::size_t index = random() % own.size();
      auto [handle, expected] = own[index];
      Value a = -1, b = -1, a2 = -1, b2 = -1;
      if (!table.LockEntry(handle, a, b) || a != thread || b != expected) {
        ++failures;
        continue;
      }
      if (!table.LockEntry(handle, a2, b2) || a2 != a || b2 != b)
        ++failures;
      else
        table.UnlockEntry(handle);
      if (choice == 1) {
        own[index].second = ++serial;
        table.UnlockEntry(handle, 0, false, serial, true);
      } else {
        if (!table.Remove(handle)) ++failures;
        table.UnlockEntry(handle);
        own[index] = own.back();
        own.pop_back();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(run, i);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(table.BlockCount(), 2);
  Value total = 0;
  for (Handle handle : shared) {
    Value a = 0, b = 0;
    ASSERT_TRUE(table.LockEntry(handle, a, b));
    total += a;
    table.UnlockEntry(handle);
  }
  // No increment was lost: the entry lock kept the read-modify-write whole.
  EXPECT_EQ(total, shared_counts.load());
}

}  // namespace
