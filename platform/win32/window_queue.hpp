#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/window_view.hpp"

// How other threads reach the window. Operations wait in one list and a single wake message
// tells the window thread to run them all: one posted message per log line could hit the
// queue's limit of 10,000 posted messages under a burst of connections and lose lines.

namespace platform::win32 {

class WindowQueue {
 public:
  static constexpr UINT kWakeMessage = WM_APP + 1;

  enum class Kind { kAppendLog, kClearLog, kSetCaption, kShowQr, kSetStatus, kEnableStart,
                    kShowPhoneText };
  struct Operation {
    Kind kind;
    std::string text;                // GBK; the BMP bytes for kShowQr, UTF-8 for kShowPhoneText
    std::vector<std::string> lines;  // kShowQr: the terminal drawing
  };

  static WindowQueue& Instance();

  /// Window thread, before the window exists: the view and the thread that owns it.
  void Start(std::unique_ptr<WindowView> view);
  /// Window thread (WM_CREATE): operations may now be posted to `window`.
  void Attach(HWND window);
  /// Window thread (WM_DESTROY): later operations are dropped, except on a thread-safe view.
  void Detach();

  /// Thread safe. Runs the operation at once on a thread-safe view, else queues it.
  void Deliver(Kind kind, std::string text = {}, std::vector<std::string> lines = {});
  /// Window thread: runs what was queued, in order.
  void RunPending();
  /// Thread safe: posts WM_CLOSE, or remembers it until the window exists.
  void RequestClose();

  bool OnWindowThread() const { return std::this_thread::get_id() == window_thread_; }
  WindowView& View() { return *view_; }

 private:
  void Run(const Operation& operation);

  std::unique_ptr<WindowView> view_;  // set once by Start, before any other thread runs
  std::thread::id window_thread_;
  std::mutex mutex_;
  std::vector<Operation> pending_;  // guarded by mutex_
  HWND window_ = nullptr;           // guarded by mutex_; null before create and after destroy
  bool started_ = false;            // guarded by mutex_
  bool detached_ = false;           // guarded by mutex_
  bool wake_posted_ = false;        // guarded by mutex_
  bool close_requested_ = false;    // guarded by mutex_
};

}  // namespace platform::win32
