/*
 * Computes the exact byte layout of an uncompressed ZIP before any data is sent. The constructor
 * walks the members once to place each local header and to sum the central directory. The piece
 * builders then produce the bytes of headers, descriptors, central entries and end records on
 * demand. Every size, offset and count is compared with ZipLimits to decide whether ZIP64 fields
 * and records are needed. The length functions apply the same tests as the builders, so the
 * announced total matches the bytes emitted.
 */
#include "gallery/zip_layout.hpp"

namespace gallery {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50, kDescriptorSignature = 0x08074b50,
                        kCentralSignature = 0x02014b50, kZip64EndSignature = 0x06064b50,
                        kZip64LocatorSignature = 0x07064b50, kEndSignature = 0x06054b50;
// Bit 3: CRC and sizes follow the data in a descriptor; bit 11: names are UTF-8.
constexpr std::uint16_t kFlags = 0x0008 | 0x0800;
constexpr std::uint16_t kVersionZip64 = 45, kVersionPlain = 20;
// Made on Unix (3) so readers take the permission bits below: an ordinary rw-r--r-- file.
constexpr std::uint16_t kMadeBy = (3 << 8) | kVersionZip64;
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint64_t kLocalFixed = 30, kCentralFixed = 46, kZip64EndLength = 56,
                        kZip64LocatorLength = 20, kEndLength = 22;

// Writes the low 16 bits of v, low byte first; Put32 and Put64 build on it the same way, so every
// field is little-endian.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

ZipLayout::ZipLayout(std::vector<ZipMember> members, ZipLimits limits)
    : members_(std::move(members)), limits_(limits) {
  // Each member is local header, data and descriptor back to back. For example, a 100-byte member
  // named "a.txt" takes 35 + 100 + 16 = 151 bytes. The central directory then starts at 151 and
  // holds one 51-byte entry, so the total is 151 + 51 + 22 = 224.
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    members_[i].offset = at;
    at += LocalLength(i) + members_[i].size + DescriptorLength(i);
  }
  central_offset_ = at;
  // Summed only after every offset is set, because LargeOffset decides whether a central entry
  // carries an 8-byte offset.
  for (std::size_t i = 0; i < members_.size(); ++i) central_size_ += CentralLength(i);
  total_ = central_offset_ + central_size_ + kEndLength +
           (NeedsZip64End() ? kZip64EndLength + kZip64LocatorLength : 0);
}

bool ZipLayout::NeedsZip64End() const {
  return members_.size() >= limits_.many || central_offset_ >= limits_.large ||
         central_size_ >= limits_.large;
}

std::uint64_t ZipLayout::LocalLength(std::size_t i) const {
  // A large member adds a ZIP64 extra field: 4 bytes of tag and length plus its two 64-bit sizes.
  return kLocalFixed + members_[i].name.size() + (LargeSize(i) ? 4 + 16 : 0);
}

// Signature and CRC, then the two sizes: 8 bytes each for a large member (24 in all), otherwise 4
// bytes each (16).
std::uint64_t ZipLayout::DescriptorLength(std::size_t i) const { return LargeSize(i) ? 24 : 16; }

std::uint64_t ZipLayout::CentralLength(std::size_t i) const {
  // Sizes and offset each enter the extra field only when they overflow, so the extra is 0, 8, 16
  // or 24 bytes, plus 4 for its tag and length when present.
  const std::uint64_t extra = (LargeSize(i) ? 16 : 0) + (LargeOffset(i) ? 8 : 0);
  return kCentralFixed + members_[i].name.size() + (extra ? 4 + extra : 0);
}

std::string ZipLayout::LocalHeader(std::size_t i) const {
  const ZipMember& m = members_[i];
  const bool large = LargeSize(i);
  std::string out;
  out.reserve(static_cast<std::size_t>(LocalLength(i)));
  Put32(out, kLocalSignature);
  Put16(out, large ? kVersionZip64 : kVersionPlain);
  Put16(out, kFlags);
  Put16(out, 0);  // stored
  Put16(out, m.dos_time);
  Put16(out, m.dos_date);
  Put32(out, 0);  // the CRC comes in the descriptor
  // For a large member both 32-bit size fields hold all ones, telling readers to take the sizes
  // from the ZIP64 field after the name.
  Put32(out, large ? kMax32 : static_cast<std::uint32_t>(m.size));
  Put32(out, large ? kMax32 : static_cast<std::uint32_t>(m.size));
  Put16(out, static_cast<std::uint32_t>(m.name.size()));
  Put16(out, large ? 20 : 0);
  out += m.name;
  if (large) {
    Put16(out, kZip64ExtraTag);
    Put16(out, 16);
    Put64(out, m.size);
    Put64(out, m.size);
  }
  return out;
}

std::string ZipLayout::DataDescriptor(std::size_t i) const {
  const ZipMember& m = members_[i];
  std::string out;
  Put32(out, kDescriptorSignature);
  Put32(out, m.crc);
  if (LargeSize(i)) {
    Put64(out, m.size);
    Put64(out, m.size);
  } else {
    Put32(out, static_cast<std::uint32_t>(m.size));
    Put32(out, static_cast<std::uint32_t>(m.size));
  }
  return out;
}

std::string ZipLayout::CentralEntry(std::size_t i) const {
  const ZipMember& m = members_[i];
  const bool large = LargeSize(i), far = LargeOffset(i);
  const std::uint16_t extra = static_cast<std::uint16_t>((large ? 16 : 0) + (far ? 8 : 0));
  std::string out;
  out.reserve(static_cast<std::size_t>(CentralLength(i)));
  Put32(out, kCentralSignature);
  Put16(out, kMadeBy);
  Put16(out, large || far ? kVersionZip64 : kVersionPlain);
  Put16(out, kFlags);
  Put16(out, 0);
  Put16(out, m.dos_time);
  Put16(out, m.dos_date);
  Put32(out, m.crc);
  Put32(out, large ? kMax32 : static_cast<std::uint32_t>(m.size));
  Put32(out, large ? kMax32 : static_cast<std::uint32_t>(m.size));
  Put16(out, static_cast<std::uint32_t>(m.name.size()));
  Put16(out, extra ? 4u + extra : 0u);
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  Put16(out, 0);  // internal attributes
  Put32(out, kFileAttributes);
  // An offset at or past the limit is written as all ones here and in full in the extra field,
  // after the sizes when both are present.
  Put32(out, far ? kMax32 : static_cast<std::uint32_t>(m.offset));
  out += m.name;
  if (extra) {
    Put16(out, kZip64ExtraTag);
    Put16(out, extra);
    if (large) {
      Put64(out, m.size);
      Put64(out, m.size);
    }
    if (far) Put64(out, m.offset);
  }
  return out;
}

std::string ZipLayout::End() const {
  std::string out;
  const std::uint64_t count = members_.size();
  const bool zip64 = NeedsZip64End();
  if (zip64) {
    // The ZIP64 end record sits right after the central directory, and the locator that follows it
    // points back to that position.
    const std::uint64_t record_at = central_offset_ + central_size_;
    Put32(out, kZip64EndSignature);
    Put64(out, kZip64EndLength - 12);  // the record's length after this field
    Put16(out, kMadeBy);
    Put16(out, kVersionZip64);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, central_size_);
    Put64(out, central_offset_);
    Put32(out, kZip64LocatorSignature);
    Put32(out, 0);
    Put64(out, record_at);
    // Total number of disks recorded in the locator: the archive is a single disk.
    Put32(out, 1);
  }
  // The classic end record is always written, with all ones wherever a count, size or offset
  // overflowed, so readers go on to the ZIP64 record.
  const bool many = count >= limits_.many;
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, many ? kMax16 : static_cast<std::uint32_t>(count));
  Put16(out, many ? kMax16 : static_cast<std::uint32_t>(count));
  Put32(out, central_size_ >= limits_.large ? kMax32 : static_cast<std::uint32_t>(central_size_));
  Put32(out,
        central_offset_ >= limits_.large ? kMax32 : static_cast<std::uint32_t>(central_offset_));
  Put16(out, 0);
  return out;
}

void DosTimeDate(int year, int month, int day, int hour, int minute, int second,
                 std::uint16_t& dos_time, std::uint16_t& dos_date) {
  // Dates before 1980 cannot be stored and collapse to the first day of 1980; years past 2107
  // would overflow the seven year bits.
  if (year < 1980) {
    year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  }
  if (year > 2107) year = 2107;
  // Year minus 1980 goes in bits 9 to 15, month in bits 5 to 8 and day in bits 0 to 4. Seconds are
  // halved, so 59 seconds stores as 29.
  dos_date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
  dos_time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace gallery
