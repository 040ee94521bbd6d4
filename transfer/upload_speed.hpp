#pragma once
#include <cstdint>
#include <string>

// The speed of each address's last real upload, so the speed test can set its own figures
// beside what a file actually got. Small: a few dozen addresses, the oldest forgotten.

namespace transfer {

struct UploadSpeed {
  std::int64_t bytes = 0;  // body bytes this connection brought
  double seconds = 0;      // from its request head to its last byte
};

/// Thread safe. Uploads too small to say anything about speed are not kept.
void NoteUploadSpeed(const std::string& address, std::int64_t bytes, double seconds);
/// False when this address has no upload on record.
bool LastUploadSpeed(const std::string& address, UploadSpeed& speed);

}  // namespace transfer
