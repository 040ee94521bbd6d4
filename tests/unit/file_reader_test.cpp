#include "platform/file_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::FileReader;

// A sparse file a little over 4 GiB with marks on both sides of the 32-bit boundary: offsets
// cut to 32 bits would read the wrong bytes. Sparse, so it costs almost no disk.
TEST(FileReaderTest, ReadsAtOffsetsBeyondFourGiB) {
  const std::int64_t k4GiB = std::int64_t{1} << 32;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "lanxfer_reader_big.bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "start";
  }
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(k4GiB + 16));
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(k4GiB - 2));
    out << "edge";
    out.seekp(static_cast<std::streamoff>(k4GiB + 10));
    out << "tail!!";
  }

  FileReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  EXPECT_EQ(reader.Size(), k4GiB + 16);
  struct Case {
    std::int64_t offset;
    std::size_t size;
    std::string expected;
  } const cases[] = {
      {0, 5, "start"},
      {k4GiB - 2, 4, "edge"},
      {k4GiB + 10, 100, "tail!!"},  // short read at the end
      {k4GiB + 16, 10, ""},         // at the end
      {k4GiB + 1000, 10, ""},       // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buffer(c.size, '\0');
    const std::int64_t got = reader.ReadAt(c.offset, &buffer[0], buffer.size());
    ASSERT_EQ(got, static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(got)), c.expected);
  }
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  std::filesystem::remove(path);
}

TEST(FileReaderTest, RefusesWhatItCannotRead) {
  FileReader reader;
  char byte = 0;
  EXPECT_EQ(reader.ReadAt(0, &byte, 1), -1) << "nothing open";
  EXPECT_FALSE(reader.Open(""));
  EXPECT_FALSE(reader.Open("no-such-lanxfer-file.bin"));
  EXPECT_FALSE(reader.Open(std::filesystem::temp_directory_path().string())) << "a folder";
  EXPECT_FALSE(reader.IsOpen());
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "lanxfer_reader.bin";
  std::ofstream(path, std::ios::binary) << "x";
  ASSERT_TRUE(reader.Open(path.string()));
  EXPECT_EQ(reader.ReadAt(-1, &byte, 1), -1);
  reader.Close();
  std::filesystem::remove(path);
}

}  // namespace
