#pragma once
// Private to net/: what a connection has still to send, in order: byte strings and ranges of
// files. The sending itself is the connection's (connection_send.cpp).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/file_reader.hpp"

namespace net {

/// File bytes read into memory at a time where the system cannot send from the file.
constexpr std::size_t kFilePieceSize = 256 * 1024;

struct Outgoing {
  std::string bytes;                          // sent when `file` and `pattern` are null
  std::unique_ptr<platform::FileReader> file;
  std::int64_t offset = 0;                    // bytes sent so far
  std::int64_t length = 0;                    // file (or pattern) bytes to send in all
  std::int64_t from = 0;                      // file position of the first of them
  std::shared_ptr<const std::string> pattern;  // sent over and over until `length` is out
};

class SendQueue {
 public:
  bool Empty() const { return items_.empty(); }
  std::size_t Size() const { return items_.size(); }
  Outgoing& Front() { return items_.front(); }
  void PushBytes(std::string bytes);
  void PushFile(std::unique_ptr<platform::FileReader> file, std::int64_t from, std::int64_t length);
  void PushRepeated(std::shared_ptr<const std::string> pattern, std::int64_t length);
  // `n` more bytes of the front item have left; true when that finished it (it is gone).
  bool Advance(std::size_t n);
  // The buffer one file piece is read into; made on first use, freed when the queue empties.
  char* Piece();
  // Empties the queue on a close. A write in flight may still read its buffer (Windows
  // completion ports do until the cancellation lands), so its item and piece stay until the
  // write has ended, whose handler calls this again.
  void Release(bool write_in_flight);

 private:
  std::deque<Outgoing> items_;
  std::unique_ptr<char[]> piece_;
};

}  // namespace net
