#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The map of every piece of process-wide state: where it lives, who writes it, what guards
// it. "guarded by X" is the one spelling; a lock taken inside another's is named in the
// lock order of the README.
//
//   Shared (below)                  support/shared_state.cpp   see each field
//   whitelist                       support/shared_state.cpp   window thread (file re-read); guarded by whitelist_mutex
//   own names                       support/shared_state.cpp   window thread, the domain lookup's thread; guarded by own_names_mutex
//   current_sink, stdout_mutex      support/log_box.cpp        startup (the window's sink); guarded by sink_mutex
//   status_sink                     support/status_label.cpp   startup; guarded by status_mutex
//   drain_hook                      support/search_files.cpp   tests; guarded by drain_mutex
//   UploadTable, RestingPartials, SpaceLogged  transfer/upload_receiver.cpp  worker threads, watchdog, buttons; guarded by UploadLock
//   each upload's record            transfer/upload_receiver.cpp  its connection's worker; guarded by its own lock
//   request_text                    transfer/upload_query.cpp  upload starts; guarded by request_text_mutex
//   batch ledger (LiveLedger)       transfer/batch_ledger.cpp  upload routes, its idle clock thread; guarded by its mutex
//   WriterHandles()                 transfer/mapped_writer.cpp  upload receiver; its own entry and table locks
//   granularity_override            transfer/mapped_writer.cpp  tests; atomic
//   partial name counter            transfer/partial_store.cpp  upload starts; atomic
//   connections (RequestState)      server/request_dispatcher.cpp  worker threads; guarded by connections_mutex
//   wrong_tries                     http/password_lockout.cpp  worker threads; guarded by lockout_mutex
//   idle and busy upload pages      http/pages.cpp             made once on first use (function statics)
//   ServerObject()                  app/server_control.cpp     window thread starts and stops it; its own locks
//   ThreadPoolObject()              app/startup.cpp            window thread; its own lock
//   Queue() (thumbnail makings)     media/thumbnail_route.cpp  worker and thumbnail threads; its own mutex (a leaf)
//   last_sweep                      media/thumbnail_cache.cpp  thumbnail threads, startup, watchdog; atomic
//   shown_addresses, start_enabled  app/address_display.cpp, app/window_handlers.cpp  window thread only
//   console, output, screen         platform/posix/console_window.cpp, terminal_screen.cpp  their own mutex
//   saved_mode, mode_changed        platform/posix/terminal_keys.cpp  guarded by keyboard_mutex
//   main_window, window queue, output writer  platform/win32/*.cpp  window thread; the queue's own mutex
//   trash count sequence            platform/win32/trash.cpp   worker threads; guarded by trash_mutex
//   phone_text_listener             texts/text_notes.cpp       startup; guarded by listener_mutex
//   queued shares, worker_started   sharing/share_queue.cpp    any thread, the sharing thread; guarded by its QueueState mutex
//   published (hand-over file)      sharing/handover.cpp       server starts, exit; guarded by handover_mutex
//   staging counter                 support/staging.cpp        texts and shares; atomic
//   phone_text (console)            platform/posix/console_window.cpp  guarded by phone_text_mutex
//   strip (text controls)           platform/win32/window_texts.cpp  window thread only

namespace support {

using AddressList = std::vector<std::string>;

/// The server's shared settings and flags, one instance (`Shared`). Everything here is safe
/// to read from any thread: plain fields are written only before any worker runs.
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

/// The names this machine answers to besides its addresses, as the system reports them
/// (GBK; either may be empty). Replaced whole, read by every request head.
struct OwnNames {
  std::string host;    // the host name
  std::string domain;  // its DNS domain
};
std::shared_ptr<const OwnNames> CurrentOwnNames();
void ReplaceOwnNames(OwnNames names);

}  // namespace support
