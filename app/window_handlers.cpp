/*
 * Builds the main window's event table, routing creation, buttons, the timer, text entry, dropped
 * files and destruction to the program's handlers, and starts the watchdog loop on the first
 * activation.
 */
#include "app/window_handlers.hpp"

#include "app/server_control.hpp"
#include "app/startup.hpp"
#include "app/watchdog.hpp"
#include "sharing/handover.hpp"
#include "sharing/share_queue.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"
#include "texts/text_notes.hpp"

namespace app {
namespace {

bool start_enabled = false;  // 按钮3 works only after 按钮4 was used; window thread only

void OnClicked(platform::Button button) {
  switch (button) {
    case platform::Button::kClearLog:
      ClearLog();
      break;
    case platform::Button::kClearUploads:
      ClearUploadTable();
      break;
    case platform::Button::kStopServer:
      StopServer();  // first, so no receive handler is using the table it empties
      ClearUploadTable();
      start_enabled = true;
      platform::EnableStartButton();
      break;
    case platform::Button::kStartServer:
      if (!start_enabled) return;
      RestartServer();
      ReloadWhitelist();
      break;
  }
}

void OnDestroying() {
  // Set first, so a watchdog pass that resumes after this leaves its loop instead of restarting
  // the server.
  support::Shared.quit_flag = true;
  sharing::WithdrawHandOver();
  StopServer();
  ClearUploadTable();
}

}  // namespace

void ClearLog() {
  platform::ClearLogText();
  support::AppendLog("记录已经清空\r\n");
}

platform::WindowEvents MainWindowEvents() {
  platform::WindowEvents events;
  events.created = OnWindowCreated;
  // RunWatchdog does not return until the quit flag is set; the window's events keep flowing
  // through the clock's wait.
  events.first_activated = [] { RunWatchdog(SystemWatchdogClock()); };
  events.clicked = OnClicked;
  events.timer_elapsed = ClearLog;
  events.destroying = OnDestroying;
  events.text_entered = [](std::string utf8) { texts::TakePcText(utf8); };
  events.files_dropped = [](std::vector<std::string> paths) { sharing::SharePaths(paths); };
  return events;
}

}  // namespace app
