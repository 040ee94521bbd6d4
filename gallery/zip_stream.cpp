/*
 * Produces the ZIP bytes incrementally as a body source. Fill copies queued header bytes from
 * pending_ and, between a member's local header and its descriptor, reads the member's file
 * straight into the output. NextPiece moves through the fixed order: local headers with their
 * data, then central entries, then the end records. Central entries come last because they need
 * the CRCs that FillData accumulates into the layout's members.
 */
#include "gallery/zip_stream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/checksum.hpp"

namespace gallery {

ZipStream::ZipStream(ZipLayout layout, std::vector<std::string> paths,
                     std::vector<std::string> names, Note note)
    : layout_(std::move(layout)), paths_(std::move(paths)), names_(std::move(names)),
      note_(std::move(note)) {}

bool ZipStream::NextPiece() {
  pending_.clear();
  pending_at_ = 0;
  if (member_ < layout_.Count()) {
    const std::size_t i = member_++;
    pending_ = layout_.LocalHeader(i);
    in_data_ = true;
    data_member_ = i;
    data_done_ = 0;
    short_noted_ = false;
    // A missing file leaves file_ closed, so FillData zero-fills the whole member without a second
    // note. A size mismatch is noted once here, and short_noted_ then suppresses the later shrink
    // note.
    if (!file_.Open(paths_[i])) {
      note_(names_[i], "gone");
    } else if (static_cast<std::uint64_t>(file_.Size()) != layout_.Member(i).size) {
      note_(names_[i], "resized");
      short_noted_ = true;  // one note per file
    }
    return true;
  }
  if (central_ < layout_.Count()) {
    pending_ = layout_.CentralEntry(central_++);
    return true;
  }
  if (!end_sent_) {
    end_sent_ = true;
    pending_ = layout_.End();
    return true;
  }
  return false;
}

// The member's bytes straight into the connection's piece; the CRC runs over them there.
std::size_t ZipStream::FillData(char* out, std::size_t size) {
  ZipMember& member = layout_.Member(data_member_);
  // Never more than the member's remaining announced bytes, so a file that grew is cut at its
  // announced size.
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(member.size - data_done_, size));
  std::size_t got = 0;
  if (file_.IsOpen()) {
    while (got < want) {
      const std::int64_t n = file_.ReadAt(static_cast<std::int64_t>(data_done_ + got), out + got,
                                          want - got);
      // A zero or negative read ends reading; the rest of the wanted span is zero-filled below.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  if (got < want) {
    if (file_.IsOpen() && !short_noted_) note_(names_[data_member_], "shrunk");
    short_noted_ = true;
    std::memset(out + got, 0, want - got);
  }
  // The CRC runs over exactly the bytes written, padding included, starting from the member's
  // initial zero. The descriptor and central entry therefore describe what the reader receives.
  member.crc = platform::Crc32(member.crc, out, want);
  data_done_ += want;
  if (data_done_ == member.size) {
    in_data_ = false;
    file_.Close();
    pending_ = layout_.DataDescriptor(data_member_);
    pending_at_ = 0;
  }
  return want;
}

std::int64_t ZipStream::Fill(char* out, std::size_t size) {
  std::size_t filled = 0;
  // Loops until the buffer is full or the archive ends, so a short return happens only after the
  // end record is out, and later calls return 0.
  while (filled < size) {
    if (pending_at_ < pending_.size()) {
      const std::size_t n = std::min(size - filled, pending_.size() - pending_at_);
      std::memcpy(out + filled, pending_.data() + pending_at_, n);
      pending_at_ += n;
      filled += n;
      continue;
    }
    if (in_data_) {
      if (layout_.Member(data_member_).size == data_done_) {
        // An empty member: straight to its descriptor.
        in_data_ = false;
        file_.Close();
        pending_ = layout_.DataDescriptor(data_member_);
        pending_at_ = 0;
        continue;
      }
      filled += FillData(out + filled, size - filled);
      continue;
    }
    if (!NextPiece()) break;
  }
  return static_cast<std::int64_t>(filled);
}

}  // namespace gallery
