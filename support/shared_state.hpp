#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace support {

using AddressList = std::vector<std::string>;

/// The server's shared state, one instance (`Shared`). Upload records live with the upload
/// receiver, under UploadLock; everything here is safe to read from any thread.
struct SharedState {
  std::string listen_port = "3333";            // ListenPort: startup, before any worker runs
  std::string access_password;                 // AccessPassword: startup, before any worker runs
  bool delete_to_trash = true;                 // 删除到回收站: startup, before any worker runs
  std::atomic<double> last_receive_time{0};    // LastReceiveTime: dispatcher, read by the watchdog
  std::atomic<int> responded_flag{0};          // RespondedFlag: page routes and upload starts
  std::atomic<std::int32_t> upload_packet_count{0};  // UploadPacketCount: upload receiver, watchdog
  std::atomic<bool> quit_flag{false};          // QuitFlag: the window's destroy handling
};

extern SharedState Shared;

/// The whitelist is replaced whole by the window thread while workers read it: readers hold
/// their own reference, so a replaced list is freed only when the last reader lets it go.
std::shared_ptr<const AddressList> CurrentWhitelist();
void ReplaceWhitelist(AddressList entries);
/// True when `address` equals one entry byte for byte; false for an empty list.
bool MatchWhitelist(const AddressList& whitelist, const std::string& address);

}  // namespace support
