#include "platform/window.hpp"

#include "platform/win32/message_wait.hpp"
#include "platform/win32/window_queue.hpp"
#include "platform/win32/window_texts.hpp"
#include "platform/win32/window_view.hpp"

// The main window's message machinery. Startup runs inside WM_CREATE; the first activation
// posts kActivatedMessage, whose handler runs the watchdog, which pumps every further message
// inside DelayWithEvents. Closing calls the destroying event and destroys the window, but the
// message loop ends only once the watchdog has returned, so its final release still runs.

namespace platform {
namespace {

using win32::WindowQueue;

constexpr wchar_t kClassName[] = L"LanxferMainWindow";
constexpr UINT kActivatedMessage = WM_APP + 2;
constexpr UINT_PTR kHourTimer = 1;
constexpr UINT kHourMs = 3600000;

// Window-thread state.
struct MainWindow {
  const WindowEvents* events = nullptr;
  bool closing = false;           // destroying has run; waits return at once
  bool activated = false;         // kActivatedMessage was posted
  bool watchdog_running = false;  // first_activated has not returned yet
  bool destroyed = false;
};

MainWindow main_window;

void PostQuitWhenDone() {
  if (main_window.destroyed && !main_window.watchdog_running) PostQuitMessage(0);
}

void BeginClose() {
  if (main_window.closing) return;
  main_window.closing = true;
  if (main_window.events->destroying) main_window.events->destroying();
}

void RunFirstActivated() {
  if (main_window.closing || !main_window.events->first_activated) return;
  main_window.watchdog_running = true;
  main_window.events->first_activated();
  main_window.watchdog_running = false;
  PostQuitWhenDone();
}

void PostActivatedOnce(HWND window) {
  if (main_window.activated) return;
  main_window.activated = true;
  // Posted, not run here: the watchdog lives for the whole run and must not sit inside
  // the activation's sent message.
  PostMessageW(window, kActivatedMessage, 0, 0);
}

void OnCommand(WPARAM wparam) {
  int number = LOWORD(wparam) - win32::kButtonIdBase;
  if (HIWORD(wparam) != BN_CLICKED || number < 1 || number > 4 || main_window.closing) return;
  if (main_window.events->clicked) main_window.events->clicked(static_cast<Button>(number));
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowQueue& queue = WindowQueue::Instance();
  switch (message) {
    case WM_CREATE:
      queue.View().Create(window);
      SetTimer(window, kHourTimer, kHourMs, nullptr);
      queue.Attach(window);
      if (main_window.events->created) main_window.events->created();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) PostActivatedOnce(window);
      break;
    case kActivatedMessage:
      RunFirstActivated();
      return 0;
    case WindowQueue::kWakeMessage:
      queue.RunPending();
      return 0;
    case WM_COMMAND:
      if (!main_window.closing && win32::TextControlsCommand(wparam, *main_window.events)) return 0;
      OnCommand(wparam);
      return 0;
    case WM_DROPFILES:
      win32::DroppedFiles(reinterpret_cast<HDROP>(wparam), *main_window.events);
      return 0;
    case WM_TIMER:
      if (wparam == kHourTimer && !main_window.closing && main_window.events->timer_elapsed)
        main_window.events->timer_elapsed();
      return 0;
    case WM_CTLCOLORSTATIC:
      if (HBRUSH brush = queue.View().ControlColor(reinterpret_cast<HWND>(lparam),
                                                   reinterpret_cast<HDC>(wparam)))
        return reinterpret_cast<LRESULT>(brush);
      break;
    case WM_CLOSE:
      BeginClose();
      DestroyWindow(window);
      return 0;
    case WM_ENDSESSION:  // logoff or shutdown: the process may end once this returns
      if (wparam) BeginClose();
      return 0;
    case WM_DESTROY:
      BeginClose();
      KillTimer(window, kHourTimer);
      queue.Detach();
      queue.View().Destroy();
      main_window.destroyed = true;
      PostQuitWhenDone();
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND CreateMainWindow(const WindowOptions& options) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);
  std::wstring caption = win32::WideFromGbk(options.caption);
  if (options.console) {  // a message-only window: timer and queue, nothing on screen
    return CreateWindowExW(0, kClassName, caption.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, instance, nullptr);
  }
  // A fixed frame: the controls sit at fixed places and fill the client area.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  return CreateWindowExW(0, kClassName, caption.c_str(), style, 50, 50, 718,
                         423 + win32::kTextStripHeight, nullptr,
                         nullptr, instance, nullptr);
}

int RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int RunMainWindow(const WindowOptions& options, const WindowEvents& events) {
  main_window.events = &events;
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WindowQueue& queue = WindowQueue::Instance();
  queue.Start(options.console ? win32::MakeConsoleView() : win32::MakeControlsView());
  if (options.console) win32::InstallConsoleCloseHandler(finished);
  int code = 1;
  if (HWND window = CreateMainWindow(options)) {
    if (options.console) {
      PostActivatedOnce(window);
    } else {
      ShowWindow(window, SW_SHOWDEFAULT);
      UpdateWindow(window);
    }
    code = RunMessageLoop();
  }
  if (options.console) win32::FinishConsoleOutput();
  SetEvent(finished);  // the handle stays open: a close handler may still be waiting on it
  return code;
}

void AppendLogText(const std::string& gbk_text) {
  WindowQueue::Instance().Deliver(WindowQueue::Kind::kAppendLog, gbk_text);
}

void ClearLogText() { WindowQueue::Instance().Deliver(WindowQueue::Kind::kClearLog); }

void SetWindowCaption(const std::string& gbk_caption) {
  WindowQueue::Instance().Deliver(WindowQueue::Kind::kSetCaption, gbk_caption);
}

void ShowQrImage(const std::string& image_bytes, const std::vector<std::string>& terminal_lines) {
  WindowQueue::Instance().Deliver(WindowQueue::Kind::kShowQr, image_bytes, terminal_lines);
}

void SetStatusLabel(const std::string& gbk_text) {
  WindowQueue::Instance().Deliver(WindowQueue::Kind::kSetStatus, gbk_text);
}

void EnableStartButton() {
  WindowQueue::Instance().Deliver(WindowQueue::Kind::kEnableStart);
}

void ShowPhoneText(const std::string& utf8_text) {
  WindowQueue::Instance().Deliver(WindowQueue::Kind::kShowPhoneText, utf8_text);
}

void RequestWindowClose() { WindowQueue::Instance().RequestClose(); }

bool DelayWithEvents(std::int64_t milliseconds) {
  if (!WindowQueue::Instance().OnWindowThread()) {
    win32::SleepFor(milliseconds);
    return true;
  }
  win32::PumpFor(milliseconds, [] { return main_window.closing; });
  return true;
}

}  // namespace platform
