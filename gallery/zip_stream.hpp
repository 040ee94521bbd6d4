#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gallery/zip_layout.hpp"
#include "net/tcp_types.hpp"
#include "platform/file_reader.hpp"

namespace gallery {

/// A ZIP of files of one folder, made piece by piece as the connection sends it: one member
/// at a time, its file opened when its turn comes and read in the connection's big pieces,
/// the CRC computed over the bytes as they pass. Memory holds the member list and one header,
/// never a file. The length is the layout's, fixed up front: a file that has grown since is
/// cut at its announced size, one that has shrunk or vanished is padded with zero bytes
/// (`note` is told either way, with the GBK name), so the archive stays whole and valid.
class ZipStream final : public net::BodySource {
 public:
  using Note = std::function<void(const std::string& gbk_name, const std::string& what)>;
  /// `paths[i]` is the file of `layout.Member(i)`, `names[i]` its GBK name for notes.
  ZipStream(ZipLayout layout, std::vector<std::string> paths, std::vector<std::string> names,
            Note note);
  std::int64_t Fill(char* out, std::size_t size) override;
  std::uint64_t Length() const { return layout_.TotalSize(); }

 private:
  bool NextPiece();  // queues the next header, descriptor or record; false at the end
  std::size_t FillData(char* out, std::size_t size);

  ZipLayout layout_;
  std::vector<std::string> paths_, names_;
  Note note_;
  std::string pending_;           // header bytes not yet handed out
  std::size_t pending_at_ = 0;
  std::size_t member_ = 0;        // the next member whose header is due
  std::size_t central_ = 0;       // the next central directory entry due
  bool in_data_ = false, end_sent_ = false;
  std::size_t data_member_ = 0;   // the member whose data is being sent
  std::uint64_t data_done_ = 0;   // its bytes sent so far
  bool short_noted_ = false;
  platform::FileReader file_;
};

}  // namespace gallery
