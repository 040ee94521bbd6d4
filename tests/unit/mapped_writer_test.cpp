/*
 * Drives the handle-based writer: OpenWriter turns a GBK path, a mode and a share value into a
 * handle or 0, WriteBytes stores bytes at the writer's own position through a mapped view,
 * GetWrittenSize reports the file length seen at that call, and CloseWriter retires the handle.
 * GetViewPlacement shows where the last view sat, and PlaceView computes the same placement on its
 * own. Each test checks results by reading the file back.
 */
#include "transfer/mapped_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "support/handle_table.hpp"
#include "transfer/view_window.hpp"

namespace {

namespace fs = std::filesystem;
using transfer::CloseWriter;
using transfer::GetWrittenSize;
using transfer::OpenWriter;
using transfer::ViewPlacement;
using transfer::WriteBytes;

// Mapped views are aligned down to a multiple of this value.
constexpr std::int64_t kGranularity = 65536;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Pattern(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Each test gets its own ASCII directory and the Windows granularity, so the view numbers
// are the same on every build.
class MappedWriterTest : public ::testing::Test {
 protected:
  // Removing the directory first clears files left by an earlier run of the same test that stopped
  // before TearDown.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("lanxfer-writer-") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    transfer::SetWriterGranularity(kGranularity);
    ASSERT_EQ(transfer::WriterGranularity(), kGranularity);
  }
  void TearDown() override {
    // Passes 0 to undo the granularity pinned in SetUp, and uses the non-throwing remove_all so
    // cleanup cannot fail the test.
    transfer::SetWriterGranularity(0);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path Native(const std::string& name) const { return dir_ / name; }
  std::string Gbk(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(MappedWriterTest, ManyWritesOfRandomSizesGiveTheExactBytes) {
  std::int32_t handle = OpenWriter(Gbk("random.bin"), 4);
  ASSERT_NE(handle, 0);
  std::mt19937 random(42);
  std::string expected;
  const std::size_t sizes[] = {1, 7, 4095, 4096, 4097, 40960, 65536, 81920, 150000};
  // Stops after 160 writes or at 12 MiB (12 << 20 bytes); the table's sizes sit on either side of
  // 4096 and 65536 and reach past one window.
  for (int i = 0; i < 160 && expected.size() < (12u << 20); ++i) {
    std::size_t length = (i % 3 == 0) ? sizes[random() % std::size(sizes)] : 1 + random() % 200000;
    std::string piece = Pattern(length, static_cast<std::uint32_t>(i));
    std::int64_t position = static_cast<std::int64_t>(expected.size());
    ASSERT_TRUE(WriteBytes(handle, piece)) << "write " << i;
    expected += piece;
    ASSERT_EQ(GetWrittenSize(handle), static_cast<std::int64_t>(expected.size()));

    ViewPlacement view;
    ASSERT_TRUE(transfer::GetViewPlacement(handle, view));
    // The view starts half a window before where this write began, clamped at 0: with kWindowSize
    // / 2 at 40960, a write starting at 50000 gives offset 9040, and the view always runs to the
    // end of the data.
    EXPECT_EQ(view.view_offset, std::max<std::int64_t>(0, position - transfer::kWindowSize / 2));
    EXPECT_EQ(view.view_delta, view.view_offset % kGranularity);
    EXPECT_EQ(view.view_offset + view.view_length, GetWrittenSize(handle));  // ends at the data
  }
  CloseWriter(handle);
  EXPECT_EQ(fs::file_size(Native("random.bin")), expected.size());  // no reserve left behind
  EXPECT_TRUE(ReadAll(Native("random.bin")) == expected);
}

TEST_F(MappedWriterTest, ViewSitsHalfAWindowBeforeThePosition) {
  struct Case {
    std::int64_t before, length, offset, view_length, delta;
  };
  // For the row at 200000: offset 200000 − 40960 = 159040, aligned down to 131072, delta 27968,
  // length 201000 − 159040 = 41960. A single write from 0 maps all 100000 bytes, more than a
  // window.
  const Case cases[] = {
      {0, 10, 0, 10, 0},                     // covers offsets 0..9 only
      {0, 100000, 0, 100000, 0},             // one write maps all of itself
      {50000, 1000, 9040, 41960, 9040},      // mapped from 0
      {200000, 1000, 159040, 41960, 27968},  // mapped from 131072
      {40960, 5, 0, 40965, 0},
      {40961, 5, 1, 40965, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::int32_t handle = OpenWriter(Gbk("view.bin"), 4);
    ASSERT_NE(handle, 0);
    if (c.before > 0) ASSERT_TRUE(WriteBytes(handle, std::string(c.before, 'a')));
    ASSERT_TRUE(WriteBytes(handle, std::string(c.length, 'b')));
    ViewPlacement view;
    ASSERT_TRUE(transfer::GetViewPlacement(handle, view));
    EXPECT_EQ(view.view_offset, c.offset);
    EXPECT_EQ(view.view_length, c.view_length);
    EXPECT_EQ(view.view_delta, c.delta);
    EXPECT_EQ(GetWrittenSize(handle), c.before + c.length);
    CloseWriter(handle);
  }
}

// In the 5 GiB row the offset is 5 GiB − 28615, aligned down to 5 GiB − 65536, so delta is 36921,
// and the length stops at the file end: 77881 + 28615 = 106496. In the 4 GiB row the file is long,
// so the view ends half a window past the range: 40960 + 10 + 40960 = 81930.
TEST(ViewWindowTest, PlacesViewsWithSixtyFourBitOffsets) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  struct Case {
    std::int64_t position, length, file_size, offset, view_length, delta, aligned;
  };
  const Case cases[] = {
      {200000, 1000, 201000, 159040, 41960, 27968, 131072},
      {5 * kGiB + 12345, 65536, 5 * kGiB + 77881, 5 * kGiB - 28615, 106496, 36921,
       5 * kGiB - 65536},
      {4 * kGiB, 10, 6 * kGiB, 4 * kGiB - 40960, 81930, 24576, 4 * kGiB - 65536},
      {100, 10, 50, 0, 50, 0, 0},  // past the end: the view cannot cover the range
  };
  for (const Case& c : cases) {
    transfer::ViewWindow window = transfer::PlaceView(c.position, c.length, c.file_size, 65536);
    EXPECT_EQ(window.offset, c.offset) << c.position;
    EXPECT_EQ(window.length, c.view_length) << c.position;
    EXPECT_EQ(window.delta, c.delta) << c.position;
    EXPECT_EQ(window.aligned_offset, c.aligned) << c.position;
  }
}

TEST_F(MappedWriterTest, ModesAndSharesOutsideTheTablesOpenNothing) {
  struct Case {
    std::int32_t mode, share;
  };
  // Each mode and share listed here gives 0 and leaves no file behind, while share values 1 to 4
  // all open.
  const Case cases[] = {{2, 1}, {5, 1}, {0, 1}, {7, 1}, {-1, 1}, {4, 0}, {4, 5}, {6, -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(OpenWriter(Gbk("none.bin"), c.mode, c.share), 0) << c.mode << "/" << c.share;
    EXPECT_FALSE(fs::exists(Native("none.bin"))) << c.mode << "/" << c.share;
  }
  for (std::int32_t share = 1; share <= 4; ++share) {
    std::int32_t handle = OpenWriter(Gbk("shared.bin"), 4, share);
    EXPECT_NE(handle, 0) << share;
    CloseWriter(handle);
  }
}

TEST_F(MappedWriterTest, ModesOpenCreateOrTruncateAsDocumented) {
  const std::string old_bytes = "0123456789";
  // mode, file present before, handle expected, size seen after open, contents after "AB"
  struct Case {
    std::int32_t mode;
    bool present, opens;
    std::int64_t size;
    const char* after;
  };
  // Mode 1 opens only an existing file and refuses writes, mode 3 opens only an existing file and
  // writes over it from offset 0 keeping its length, mode 4 creates or truncates, and mode 6
  // creates or keeps what is there.
  const Case cases[] = {
      {1, true, true, 10, "0123456789"},  // read only: the write fails
      {1, false, false, 0, nullptr},
      {3, true, true, 10, "AB23456789"},  // overwrites from the start, keeps the length
      {3, false, false, 0, nullptr},
      {4, true, true, 0, "AB"},  // truncates
      {4, false, true, 0, "AB"},
      {6, true, true, 10, "AB23456789"},
      {6, false, true, 0, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.present ? " present" : " absent"));
    fs::remove(Native("mode.bin"));
    if (c.present) WriteAll(Native("mode.bin"), old_bytes);
    std::int32_t handle = OpenWriter(Gbk("mode.bin"), c.mode);
    ASSERT_EQ(handle != 0, c.opens);
    if (!c.opens) {
      EXPECT_EQ(fs::exists(Native("mode.bin")), c.present);
      continue;
    }
    EXPECT_EQ(GetWrittenSize(handle), c.size);
    EXPECT_EQ(WriteBytes(handle, "AB"), c.mode != 1);
    CloseWriter(handle);
    EXPECT_EQ(ReadAll(Native("mode.bin")), c.after);
  }
}

TEST_F(MappedWriterTest, EmptyClosedAndUnknownHandlesDoNothing) {
  // 12 is not of the 8 + 36·k form the handle table issues, 35972 is 8 + 36·999 but was never
  // issued, and 65544 belongs to a block never chained here.
  const std::int32_t unknown[] = {0, 12, 35972, 65544, -1};  // malformed or never issued
  for (std::int32_t handle : unknown) {
    EXPECT_FALSE(WriteBytes(handle, "x")) << handle;
    EXPECT_EQ(GetWrittenSize(handle), 0) << handle;
    CloseWriter(handle);
  }
  std::int32_t handle = OpenWriter(Gbk("closed.bin"), 4);
  ASSERT_NE(handle, 0);
  // An empty write fails and leaves the size at 0; after CloseWriter every call on the handle
  // fails or reports 0, and a second CloseWriter leaves the written bytes intact.
  EXPECT_FALSE(WriteBytes(handle, ""));
  EXPECT_EQ(GetWrittenSize(handle), 0);
  ASSERT_TRUE(WriteBytes(handle, "abc"));
  CloseWriter(handle);
  EXPECT_FALSE(WriteBytes(handle, "more"));
  EXPECT_EQ(GetWrittenSize(handle), 0);
  ViewPlacement view;
  EXPECT_FALSE(transfer::GetViewPlacement(handle, view));
  CloseWriter(handle);
  EXPECT_EQ(ReadAll(Native("closed.bin")), "abc");
}

// The test holds the entry lock, so the async write blocks in LockEntry; CloseWriter here
// re-enters the lock and removes the entry, so when the lock is released the waiting write finds
// it gone and fails.
TEST_F(MappedWriterTest, WriteWaitingWhileTheFileIsClosedFails) {
  std::int32_t handle = OpenWriter(Gbk("race.bin"), 4);
  ASSERT_TRUE(WriteBytes(handle, "kept"));
  auto entry = static_cast<support::HandleTable::Handle>(handle);
  support::HandleTable::Value a = 0, b = 0;
  ASSERT_TRUE(transfer::WriterHandles().LockEntry(entry, a, b));  // hold the file busy
  auto pending = std::async(std::launch::async, [handle] { return WriteBytes(handle, "late"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it wait on the entry
  CloseWriter(handle);  // same thread: the entry lock is recursive
  transfer::WriterHandles().UnlockEntry(entry);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(pending.get());
  EXPECT_EQ(ReadAll(Native("race.bin")), "kept");
}

TEST_F(MappedWriterTest, FilesOnDifferentThreadsStayApart) {
  constexpr int kThreads = 4;
  std::string expected[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own file and handle and stops at its first failure, so `expected` holds
    // only accepted bytes and the file must match it exactly.
    threads.emplace_back([this, t, &expected] {
      std::int32_t handle = OpenWriter(Gbk("thread" + std::to_string(t) + ".bin"), 4);
      std::mt19937 random(t);
      for (int i = 0; i < 60 && handle != 0; ++i) {
        std::string piece =
            Pattern(1 + random() % 100000, static_cast<std::uint32_t>(t * 1000 + i));
        if (!WriteBytes(handle, piece)) break;
        expected[t] += piece;
        if (GetWrittenSize(handle) != static_cast<std::int64_t>(expected[t].size())) break;
      }
      CloseWriter(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string actual = ReadAll(Native("thread" + std::to_string(t) + ".bin"));
    EXPECT_EQ(actual.size(), expected[t].size()) << t;
    EXPECT_TRUE(actual == expected[t]) << t;
  }
}

// OpenWriter must turn the GBK bytes into the platform's native name, so the file is found under
// the Unicode name built with u8path.
TEST_F(MappedWriterTest, GbkPathGivesTheNativeName) {
  // The literal is GBK in the program; the native name must be the same two characters.
  std::int32_t handle = OpenWriter(Gbk("") + "\xD6\xD0\xCE\xC4.txt", 4);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(WriteBytes(handle, "hello"));
  CloseWriter(handle);
  EXPECT_EQ(ReadAll(dir_ / fs::u8path(u8"\u4E2D\u6587.txt")), "hello");
}

TEST_F(MappedWriterTest, FileGrownByAnotherWriterIsSeenOnTheNextCall) {
  // Mode 3 keeps the 100 bytes and writes from offset 0, so the size stays 100 after "bb"; the 50
  // appended bytes count at once, yet "dd" still lands at offset 2.
  WriteAll(Native("grown.bin"), std::string(100, 'a'));
  std::int32_t handle = OpenWriter(Gbk("grown.bin"), 3);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(WriteBytes(handle, "bb"));
  EXPECT_EQ(GetWrittenSize(handle), 100);
  std::ofstream(Native("grown.bin"), std::ios::binary | std::ios::app) << std::string(50, 'c');
  EXPECT_EQ(GetWrittenSize(handle), 150);
  ASSERT_TRUE(WriteBytes(handle, "dd"));
  CloseWriter(handle);
  EXPECT_EQ(ReadAll(Native("grown.bin")), "bbdd" + std::string(96, 'a') + std::string(50, 'c'));
}

}  // namespace
