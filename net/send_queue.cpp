/*
 * Holds what a connection still has to send, front first. The connection sends from Front, calls
 * Advance with each count of bytes sent, and calls Release on close. One read buffer serves every
 * file item and is freed whenever the queue empties.
 */
#include "net/send_queue.hpp"

#include <utility>

namespace net {

void SendQueue::PushBytes(std::string bytes) {
  items_.push_back(Outgoing{std::move(bytes), nullptr, 0, 0, 0});
}

void SendQueue::PushFile(std::unique_ptr<platform::FileReader> file, std::int64_t from,
                         std::int64_t length) {
  items_.push_back(Outgoing{{}, std::move(file), 0, length, from});
}

void SendQueue::PushRepeated(std::shared_ptr<const std::string> pattern, std::int64_t length) {
  Outgoing item;
  item.pattern = std::move(pattern);
  item.length = length;
  items_.push_back(std::move(item));
}

bool SendQueue::Advance(std::size_t n) {
  Outgoing& item = items_.front();
  item.offset += static_cast<std::int64_t>(n);
  // Byte strings end at their own size, file and pattern items at length: with length 10 and
  // offset 6, Advance(4) reaches 10 and pops the item.
  const auto size = item.file || item.pattern ? item.length : static_cast<std::int64_t>(item.bytes.size());
  const bool done = item.offset >= size;
  if (done) items_.pop_front();
  if (items_.empty()) piece_.reset();
  return done;
}

char* SendQueue::Piece() {
  if (!piece_) piece_.reset(new char[kFilePieceSize]);
  return piece_.get();
}

void SendQueue::Release(bool write_in_flight) {
  if (!write_in_flight) {
    items_.clear();
    piece_.reset();
    return;
  }
  while (items_.size() > 1) items_.pop_back();
}

}  // namespace net
