#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The main window: a Win32 window on Windows (or a console with --console), a console
// window on Linux. Its events run on the window thread, which runs main; other threads
// reach it only through the thread-safe calls below, which post to the window's queue.

namespace platform {

/// The four buttons, numbered as the form names them.
enum class Button { kClearUploads = 1, kClearLog = 2, kStartServer = 3, kStopServer = 4 };

struct WindowEvents {
  std::function<void()> created;          // startup
  std::function<void()> first_activated;  // the watchdog loop; returns when it ends
  std::function<void(Button)> clicked;
  std::function<void()> timer_elapsed;    // every hour
  std::function<void()> destroying;       // the window will be destroyed
  std::function<void(std::string)> text_entered;  // UTF-8 text the PC's user sends the phones
  std::function<void(std::vector<std::string>)> files_dropped;  // GBK paths; "" has no GBK form
};

struct WindowOptions {
  std::string caption;
  bool console = false;  // Windows: run as a console program without a window
};

/// Creates the window, runs its events until it is closed, returns the exit code.
int RunMainWindow(const WindowOptions& options, const WindowEvents& events);

// Thread safe.
void AppendLogText(const std::string& gbk_text);
void ClearLogText();
void SetWindowCaption(const std::string& gbk_caption);
/// QrPicture: `image_bytes` is the BMP file; `terminal_lines` the same code drawn in UTF-8
/// block characters, which a console shows on a terminal.
void ShowQrImage(const std::string& image_bytes, const std::vector<std::string>& terminal_lines);
void SetStatusLabel(const std::string& gbk_text);
void EnableStartButton();
/// The newest text from a phone (UTF-8), offered to the PC's user for copying: the window's
/// field and copy button (only a click puts it on the clipboard), the console's key.
void ShowPhoneText(const std::string& utf8_text);
/// As if the user closed the window.
void RequestWindowClose();

/// Waits at least `milliseconds`. On the window thread the window's events run while it
/// waits, and it returns early once the window is closing; on any other thread a plain wait.
bool DelayWithEvents(std::int64_t milliseconds);

}  // namespace platform
