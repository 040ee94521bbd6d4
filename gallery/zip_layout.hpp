#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace gallery {

/// Where the 32-bit and 16-bit fields of a ZIP run out: a size or offset at or past `large`,
/// or a count at or past `many`, goes into the ZIP64 records. Tests make them small.
struct ZipLimits {
  std::uint64_t large = 0xFFFFFFFFu;
  std::uint64_t many = 0xFFFFu;
};

/// One stored (uncompressed) member. `crc` is known only once its bytes have been sent.
struct ZipMember {
  std::string name;        // UTF-8, flagged as such
  std::uint64_t size = 0;  // announced up front; the stream sends exactly this many bytes
  std::uint16_t dos_time = 0, dos_date = 0;
  std::uint64_t offset = 0;  // of its local header; set by the layout
  std::uint32_t crc = 0;
};

/// The byte layout of a ZIP whose member sizes are known before it is sent: every piece's
/// bytes and the whole length, so a streamed archive can announce its Content-Length. Each
/// member is local header, data, then a data descriptor carrying the CRC (general purpose
/// bit 3), since the CRC is only known after the data; the local header carries the sizes
/// too, for readers that walk the archive from the front.
class ZipLayout {
 public:
  explicit ZipLayout(std::vector<ZipMember> members, ZipLimits limits = {});

  std::uint64_t TotalSize() const { return total_; }
  std::size_t Count() const { return members_.size(); }
  ZipMember& Member(std::size_t i) { return members_[i]; }
  const ZipMember& Member(std::size_t i) const { return members_[i]; }

  std::string LocalHeader(std::size_t i) const;
  std::string DataDescriptor(std::size_t i) const;  // with Member(i).crc
  std::string CentralEntry(std::size_t i) const;    // with Member(i).crc
  /// The ZIP64 end record and locator where needed, then the end record.
  std::string End() const;

 private:
  bool LargeSize(std::size_t i) const { return members_[i].size >= limits_.large; }
  bool LargeOffset(std::size_t i) const { return members_[i].offset >= limits_.large; }
  bool NeedsZip64End() const;
  std::uint64_t LocalLength(std::size_t i) const;
  std::uint64_t DescriptorLength(std::size_t i) const;
  std::uint64_t CentralLength(std::size_t i) const;

  std::vector<ZipMember> members_;
  ZipLimits limits_;
  std::uint64_t central_offset_ = 0, central_size_ = 0, total_ = 0;
};

/// The MS-DOS time and date fields of a local time (years before 1980 become 1980-01-01).
void DosTimeDate(int year, int month, int day, int hour, int minute, int second,
                 std::uint16_t& dos_time, std::uint16_t& dos_date);

}  // namespace gallery
