/*
 * Checks the streamed ZIP archive against an independent reader. The stream announces its length
 * up front and is drained in pieces of 1, 7 or 1 MiB. The bytes must parse back to the same names
 * and data, with stored members, data descriptors and UTF-8 names, and use ZIP64 fields when sizes
 * or counts reach the given limits. Files that change after the stream is made keep the announced
 * length. DOS time packing, the agreement of both CRC-32 routines, query selection and the gallery
 * list JSON are checked too.
 */
#include "gallery/zip_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gallery/file_list.hpp"
#include "platform/checksum.hpp"
#include "scratch_dir.hpp"
#include "support/file_system.hpp"

// String literals compile to GBK, the encoding of names inside the program.
namespace {

using gallery::ZipLayout;
using gallery::ZipLimits;
using gallery::ZipMember;
using gallery::ZipStream;

// Reads a little-endian unsigned value of up to 8 bytes: the loop starts at the highest byte and
// shifts left, so bytes 50 4B 05 06 give 0x06054b50. z.at throws on an offset past the end, and
// gtest reports that as a failure rather than reading stray memory.
std::uint64_t Get(const std::string& z, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(z.at(at + i));
  return v;
}

// One member as the reader finds it: its name as stored, its data, and the general purpose flags
// of its central entry.
struct ReadMember {
  std::string name;  // UTF-8
  std::string data;
  std::uint16_t flags = 0;
};

// An independent reader: end record (and ZIP64 end through its locator), central entries with
// their ZIP64 fields, each local header, data and descriptor. Every mismatch fails the test.
struct ReadArchive {
  std::vector<ReadMember> members;
  // Set when the end record held an all-ones marker and the real count, size and offset came from
  // the ZIP64 end record.
  bool zip64_end = false;
};

// The end record is taken as exactly the last 22 bytes, so an archive comment would fail the
// signature check. Count, directory size and directory offset sit at 10, 12 and 16 within it.
ReadArchive ReadZip(const std::string& z) {
  ReadArchive out;
  EXPECT_GE(z.size(), 22u);
  if (z.size() < 22) return out;
  const std::uint64_t end = z.size() - 22;
  EXPECT_EQ(Get(z, end, 4), 0x06054b50u);
  std::uint64_t count = Get(z, end + 10, 2), cd_size = Get(z, end + 12, 4),
                cd_offset = Get(z, end + 16, 4);
  // Any of the three at its all-ones maximum sends the reader to the 20-byte ZIP64 locator just
  // before the end record. The offset stored at +8 in the locator must point at the 56-byte ZIP64
  // end record directly before it.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    out.zip64_end = true;
    EXPECT_EQ(Get(z, end - 20, 4), 0x07064b50u);
    const std::uint64_t record = Get(z, end - 20 + 8, 8);
    EXPECT_EQ(record, end - 20 - 56);
    EXPECT_EQ(Get(z, record, 4), 0x06064b50u);
    count = Get(z, record + 32, 8);
    cd_size = Get(z, record + 40, 8);
    cd_offset = Get(z, record + 48, 8);
  }
  // The central directory must end exactly where the end records begin. That is the end record
  // itself, or 76 bytes earlier when the 56-byte ZIP64 record and the 20-byte locator lie between.
  EXPECT_EQ(cd_offset + cd_size, out.zip64_end ? end - 76 : end);
  std::uint64_t at = cd_offset;
  for (std::uint64_t k = 0; k < count; ++k) {
    EXPECT_EQ(Get(z, at, 4), 0x02014b50u);
    ReadMember m;
    m.flags = static_cast<std::uint16_t>(Get(z, at + 8, 2));
    const std::uint32_t crc = static_cast<std::uint32_t>(Get(z, at + 16, 4));
    std::uint64_t size = Get(z, at + 24, 4);
    const std::uint64_t compressed = Get(z, at + 20, 4);
    const std::uint64_t name_length = Get(z, at + 28, 2), extra_length = Get(z, at + 30, 2);
    std::uint64_t offset = Get(z, at + 42, 4);
    m.name = z.substr(at + 46, name_length);
    std::uint64_t extra = at + 46 + name_length;
    // An extra field must be the ZIP64 one, tag 1, whose data starts after the 4-byte tag and
    // length. It holds two equal 8-byte sizes only when the 32-bit size is maxed out, since stored
    // data is not compressed. The 8-byte offset follows when the 32-bit offset is maxed out.
    if (extra_length > 0) {
      EXPECT_EQ(Get(z, extra, 2), 1u);
      std::uint64_t field = extra + 4;
      if (size == 0xFFFFFFFF) {
        size = Get(z, field, 8);
        EXPECT_EQ(Get(z, field + 8, 8), size);
        field += 16;
      }
      if (offset == 0xFFFFFFFF) offset = Get(z, field, 8);
    } else {
      // Without ZIP64 fields the two 32-bit sizes must match, as nothing is compressed.
      EXPECT_EQ(compressed, size);
    }
    at = extra + extra_length;
    // The local header, the data and the descriptor.
    EXPECT_EQ(Get(z, offset, 4), 0x04034b50u);
    EXPECT_EQ(Get(z, offset + 6, 2), m.flags);
    EXPECT_EQ(Get(z, offset + 8, 2), 0u);  // stored
    const std::uint64_t local_name = Get(z, offset + 26, 2), local_extra = Get(z, offset + 28, 2);
    EXPECT_EQ(z.substr(offset + 30, local_name), m.name);
    // A local extra field means ZIP64 sizes, and the 8-byte size follows its tag and length.
    // Otherwise the 32-bit uncompressed size at 22 must already be filled in, even though a
    // descriptor follows the data.
    const bool large = local_extra > 0;
    if (large) EXPECT_EQ(Get(z, offset + 30 + local_name + 4, 8), size);
    else EXPECT_EQ(Get(z, offset + 22, 4), size);
    const std::uint64_t data = offset + 30 + local_name + local_extra;
    m.data = z.substr(data, size);
    // Recomputing the CRC over the bytes read back catches members whose lengths add up but whose
    // data is wrong.
    EXPECT_EQ(platform::Crc32Portable(0, m.data.data(), m.data.size()), crc) << m.name;
    const std::uint64_t descriptor = data + size;
    EXPECT_EQ(Get(z, descriptor, 4), 0x08074b50u);
    EXPECT_EQ(Get(z, descriptor + 4, 4), crc);
    // The descriptor repeats the CRC and the size, with 8-byte sizes exactly when the local header
    // carried the ZIP64 field.
    EXPECT_EQ(Get(z, descriptor + 8, large ? 8 : 4), size);
    out.members.push_back(std::move(m));
  }
  // After the last entry the walk must land exactly on the directory's end, with no bytes skipped
  // or overrun.
  EXPECT_EQ(at, cd_offset + cd_size);
  return out;
}

// The whole stream, asked for in pieces of `piece` bytes as a connection would.
std::string Drain(ZipStream& stream, std::size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  // Each call asks for at most piece bytes and never past Length(), and each Fill must return
  // exactly what was asked. A zero or negative return stops the loop, so a stalled stream ends the
  // test instead of spinning.
  while (out.size() < stream.Length()) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece, stream.Length() - out.size()));
    const std::int64_t got = stream.Fill(buffer.data(), want);
    EXPECT_EQ(got, static_cast<std::int64_t>(want));
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return out;
}

struct Source {
  std::string name;  // GBK
  std::string data;
};

// Writes each source under its GBK name in the scratch folder, then builds the layout from the
// UTF-8 names and the sizes written. When notes is given, each report lands there as "what:name".
ZipStream MakeStream(const test_support::ScratchDir& dir, const std::vector<Source>& sources,
                     ZipLimits limits, std::vector<std::string>* notes = nullptr) {
  std::vector<ZipMember> members;
  std::vector<std::string> paths, names;
  for (const Source& s : sources) {
    ZipMember m;
    m.name = support::GbkToUtf8(s.name);
    m.size = s.data.size();
    members.push_back(m);
    paths.push_back(dir.Join(s.name));
    names.push_back(s.name);
    support::WriteWholeFile(paths.back(), s.data);
  }
  return ZipStream(ZipLayout(std::move(members), limits), paths, names,
                   [notes](const std::string& name, const std::string& what) {
                     if (notes) notes->push_back(what + ":" + name);
                   });
}

// Seeded, so every run gets the same bytes, covering all 256 values including zeros.
std::string Pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

TEST(ZipStreamTest, ArchivesReadBackWholeInEveryLayout) {
  const struct {
    const char* what;
    std::vector<Source> sources;
    ZipLimits limits;
    bool zip64_end;
  } cases[] = {
      {"empty", {}, {}, false},
      {"one file", {{"a.txt", "hello"}}, {}, false},
      {"an empty file among others", {{"a", ""}, {"b", "x"}}, {}, false},
      {"a Chinese name", {{"中文照片.jpg", Pattern(3000, 1)}}, {}, false},
      {"bigger than a piece", {{"big.bin", Pattern(3 * 1024 * 1024 + 17, 2)}}, {}, false},
      // Sizes past the limit: ZIP64 sizes in the local header, descriptor and central entry;
      // the later members' offsets and the directory's too.
      {"ZIP64 by size", {{"s.bin", Pattern(100, 3)}, {"t.bin", Pattern(5, 4)}}, {64, 0xFFFF}, true},
      // Counts at the limit: the end record's counts in the ZIP64 end record.
      {"ZIP64 by count", {{"1", "a"}, {"2", "b"}, {"3", "c"}}, {0xFFFFFFFF, 3}, true},
      {"below both limits", {{"1", "a"}, {"2", "b"}}, {1000, 3}, false},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 7 bytes split headers, descriptors and directory entries at odd places,
    // while 1 MiB takes most members in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1024 * 1024}}) {
      // Tiny pieces over megabytes cost minutes under wine and test nothing more.
      if (piece < 1024 && c.sources.size() == 1 && c.sources[0].data.size() > 100000) continue;
      test_support::ScratchDir dir;
      ZipStream stream = MakeStream(dir, c.sources, c.limits);
      const std::string z = Drain(stream, piece);
      ASSERT_EQ(z.size(), stream.Length()) << c.what;
      const ReadArchive read = ReadZip(z);
      EXPECT_EQ(read.zip64_end, c.zip64_end) << c.what;
      ASSERT_EQ(read.members.size(), c.sources.size()) << c.what;
      for (std::size_t i = 0; i < c.sources.size(); ++i) {
        EXPECT_EQ(read.members[i].name, support::GbkToUtf8(c.sources[i].name)) << c.what;
        EXPECT_TRUE(read.members[i].data == c.sources[i].data) << c.what << " " << i;
        EXPECT_EQ(read.members[i].flags, 0x0808) << c.what;  // descriptor, UTF-8 name
      }
    }
  }
}

// The announced length holds whatever happens to a file between the listing and its turn.
TEST(ZipStreamTest, FilesThatChangeKeepTheAnnouncedLength) {
  test_support::ScratchDir dir;
  std::vector<std::string> notes;
  // The sizes are fixed when the stream is made; the changes below come after that and before any
  // byte is drained.
  ZipStream stream = MakeStream(
      dir, {{"grown", "12345"}, {"shrunk", "abcdef"}, {"gone", "xyz"}, {"same", "ok"}}, {}, &notes);
  support::WriteWholeFile(dir.Join("grown"), "1234567890");
  support::WriteWholeFile(dir.Join("shrunk"), "ab");
  support::RemoveFile(dir.Join("gone"));
  const std::string z = Drain(stream, 4096);
  ASSERT_EQ(z.size(), stream.Length());
  const ReadArchive read = ReadZip(z);
  ASSERT_EQ(read.members.size(), 4u);
  // A grown file gives only its first announced bytes, a shrunk one is padded with zeros, and a
  // gone one becomes all zeros. Each change is reported once, in archive order, and the unchanged
  // file is not reported.
  EXPECT_EQ(read.members[0].data, "12345");
  EXPECT_EQ(read.members[1].data, std::string("ab\0\0\0\0", 6));
  EXPECT_EQ(read.members[2].data, std::string(3, '\0'));
  EXPECT_EQ(read.members[3].data, "ok");
  EXPECT_EQ(notes, (std::vector<std::string>{"resized:grown", "resized:shrunk", "gone:gone"}));
}

// Seconds are halved, so 59 becomes 29 in the low five bits, with minutes in the next six and
// hours above. The date holds the year minus 1980 from bit 9, the month from bit 5, and the day. A
// year before 1980 gives 1 January 1980 at time zero.
TEST(ZipStreamTest, DosTimesAndDates) {
  const struct {
    int y, mo, d, h, mi, s;
    std::uint16_t time, date;
  } cases[] = {
      {2026, 12, 13, 17, 45, 59, (17 << 11) | (45 << 5) | 29, ((2026 - 1980) << 9) | (12 << 5) | 13},
      {1980, 1, 1, 0, 0, 0, 0, (1 << 5) | 1},
      {1970, 6, 1, 12, 0, 0, 0, (1 << 5) | 1},  // before DOS time: its first day
  };
  for (const auto& c : cases) {
    // Both outputs start at 1, so a routine that left them untouched could not match the expected
    // zeros.
    std::uint16_t time = 1, date = 1;
    gallery::DosTimeDate(c.y, c.mo, c.d, c.h, c.mi, c.s, time, date);
    EXPECT_EQ(time, c.time) << c.y;
    EXPECT_EQ(date, c.date) << c.y;
  }
}

TEST(Crc32Test, SystemAndPortableRoutinesAgree) {
  // 0xCBF43926 is the standard CRC-32 check value for the nine digits.
  EXPECT_EQ(platform::Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(platform::Crc32Portable(0, "123456789", 9), 0xCBF43926u);
  const std::string data = Pattern(70000, 9);
  // Lengths include zero, each side of 16 and 32, and past 64 KiB, comparing the system routine
  // with the portable one at each.
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 1000, 65537, 70000}) {
    const std::uint32_t whole = platform::Crc32(0, data.data(), length);
    EXPECT_EQ(platform::Crc32Portable(0, data.data(), length), whole) << length;
    // Continued over two parts, as the stream computes it piece by piece.
    const std::size_t half = length / 3;
    // The first part is a third of the length, so for length 1 it is empty and the second part
    // takes every byte.
    const std::uint32_t first = platform::Crc32Portable(0, data.data(), half);
    EXPECT_EQ(platform::Crc32Portable(first, data.data() + half, length - half), whole) << length;
  }
}

// Every file gets the same pair {1, 2}, which the selection tests never look at; only the names
// matter.
std::vector<gallery::GalleryFile> Files(std::vector<std::string> names) {
  std::vector<gallery::GalleryFile> files;
  for (std::string& name : names) files.push_back({std::move(name), {1, 2}});
  return files;
}

std::vector<std::string> Names(const std::vector<gallery::GalleryFile>& files) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  return names;
}

// A query picks only names of the list: nothing outside the folder, however it is spelled.
TEST(ZipSelectionTest, QueriesPickFromTheListOnly) {
  // "f" fields pick names and "x" fields remove them, each percent-decoded from UTF-8 and compared
  // with the listed names. Results keep list order, and a repeated name appears once. With neither
  // field every file is picked. A bare "f" without "=" is ignored, while "f=" with an empty value
  // picks nothing.
  const auto files = Files({"a.txt", "b c.txt", "中文.jpg", "x+y"});
  const struct {
    const char* query;
    std::vector<std::string> picked;
  } cases[] = {
      {"", {"a.txt", "b c.txt", "中文.jpg", "x+y"}},
      {"?f=a.txt", {"a.txt"}},
      {"?f=%E4%B8%AD%E6%96%87.jpg&f=b%20c.txt", {"b c.txt", "中文.jpg"}},
      {"?f=x%2By&f=x%2By", {"x+y"}},
      {"?x=a.txt&x=x%2By", {"b c.txt", "中文.jpg"}},
      {"?f=a.txt&x=a.txt", {}},
      {"?f=..%2Fsecret&f=%2Fetc%2Fpasswd&f=..", {}},
      {"?f=", {}},
      {"?f=nothing.txt", {}},
      {"?junk&zz=1&f", {"a.txt", "b c.txt", "中文.jpg", "x+y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(gallery::SelectFiles(c.query, files)), c.picked) << c.query;
  }
}

TEST(GalleryListTest, JsonCarriesUtf8NamesEscaped) {
  std::vector<gallery::GalleryFile> files = {
      {"中文.jpg", {5000000000LL, 1797184456}},
      {"say \"hi\"\\\x01.txt", {0, 0}},
  };
  EXPECT_EQ(gallery::GalleryListJson(files),
            "{\"files\":[{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87.jpg\",\"size\":5000000000,"
            "\"time\":1797184456},{\"name\":\"say \\\"hi\\\"\\\\\\u0001.txt\",\"size\":0,"
            "\"time\":0}]}");
  EXPECT_EQ(gallery::GalleryListJson({}), "{\"files\":[]}");
}

}  // namespace
