/*
 * Keeps a one-line status with an optional button at the top of the main window, fed from another
 * thread. ShowCheckLine and SetCheckLineAction store the text, flags and click action under
 * line_mutex. kShowMessage makes the subclass procedure run Apply on the window thread, which
 * copies that state out and sizes, fills and shows the controls. CreateCheckLine builds the
 * controls and installs the subclass before recording the window, so only then do later calls
 * post. DestroyCheckLine clears the handles, so further posts stop and Apply returns early.
 */
#include "platform/win32/window_check_line.hpp"

#include <commctrl.h>

#include <mutex>
#include <string>

#include "platform/check_line.hpp"
#include "platform/win32/window_view.hpp"

// The line comes from the network check's thread: its text waits here and one posted
// message makes the window thread show it. The main window is subclassed for that message
// and for the button's click, so its own procedure needs to know nothing of either.

namespace platform::win32 {
namespace {

constexpr int kLineId = 13;
constexpr int kButtonId = 14;
constexpr UINT kShowMessage = WM_APP + 7;
constexpr UINT_PTR kSubclassId = 0x434b;
constexpr int kColumnWidth = 400;  // the log box's width
constexpr int kButtonWidth = 104;

std::mutex line_mutex;
// Guarded by line_mutex.
std::string line_text;
bool line_button = false;
bool line_problem = false;
HWND main_window = nullptr;
std::function<void()> click_action;
// Window thread only.
HWND line = nullptr;
HWND button = nullptr;
bool showing_problem = false;

void Apply() {
  std::string text;
  bool offer = false;
  {
    std::lock_guard<std::mutex> guard(line_mutex);
    text = line_text;
    offer = line_button;
    // Copied here because WM_CTLCOLORSTATIC reads showing_problem later without the lock.
    showing_problem = line_problem;
  }
  if (!line) return;
  // With the button, the text ends at 2 + 288 = 290, leaving a gap before the button at 294.
  // Without it, the text spans 396 of the 400 pixels.
  int text_width = offer ? kColumnWidth - kButtonWidth - 8 : kColumnWidth - 4;
  MoveWindow(line, 2, 2, text_width, kCheckLineHeight - 4, TRUE);
  SetWindowTextW(line, WideFromGbk(text).c_str());
  if (button) ShowWindow(button, offer ? SW_SHOW : SW_HIDE);
}

LRESULT CALLBACK Subclassed(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                            DWORD_PTR) {
  switch (message) {
    case kShowMessage:
      Apply();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kButtonId && HIWORD(wparam) == BN_CLICKED) {
        // The action is copied out and run after the lock is released, so it may call
        // ShowCheckLine or SetCheckLineAction itself without deadlocking.
        std::function<void()> action;
        {
          std::lock_guard<std::mutex> guard(line_mutex);
          action = click_action;
        }
        if (action) action();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lparam) == line && line) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, showing_problem ? RGB(176, 0, 0) : GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        // A system brush, which the window neither owns nor deletes.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the window's last message, so the subclass is removed then.
      RemoveWindowSubclass(window, Subclassed, kSubclassId);
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

void CreateCheckLine(HWND window, HFONT font) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  line = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 2, 2,
                         kColumnWidth - 4, kCheckLineHeight - 4, window,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLineId)), instance, nullptr);
  // Created without WS_VISIBLE: only Apply shows it, and only when a button is offered.
  button = CreateWindowExW(0, L"BUTTON", WideFromGbk("允许手机连接").c_str(),
                           WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE,
                           kColumnWidth - kButtonWidth - 2, 8, kButtonWidth, kCheckLineHeight - 16,
                           window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)),
                           instance, nullptr);
  for (HWND control : {line, button})
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  SetWindowSubclass(window, Subclassed, kSubclassId, 0);
  {
    std::lock_guard<std::mutex> guard(line_mutex);
    main_window = window;
  }
  Apply();  // a line said before the window existed
}

void DestroyCheckLine() {
  std::lock_guard<std::mutex> guard(line_mutex);
  main_window = nullptr;
  line = button = nullptr;
}

}  // namespace platform::win32

namespace platform {

void ShowCheckLine(const std::string& gbk_text, bool problem, bool offer_button) {
  std::lock_guard<std::mutex> guard(win32::line_mutex);
  win32::line_text = gbk_text;
  win32::line_button = offer_button;
  win32::line_problem = problem;
  // Posted rather than applied here, since this runs off the window thread. Before CreateCheckLine
  // nothing is posted, and the stored text waits for it.
  if (win32::main_window) PostMessageW(win32::main_window, win32::kShowMessage, 0, 0);
}

void SetCheckLineAction(std::function<void()> action) {
  std::lock_guard<std::mutex> guard(win32::line_mutex);
  win32::click_action = std::move(action);
}

}  // namespace platform
