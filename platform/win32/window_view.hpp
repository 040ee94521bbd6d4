#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the main window shows, behind one interface: the form's controls, or a console that
// prints the log. window.cpp owns the message machinery and calls a view from the window
// thread, or from any thread when the view says it is thread safe.

namespace platform::win32 {

/// A button's control ID: this plus its form number (按钮1 is 101).
constexpr int kButtonIdBase = 100;

class WindowView {
 public:
  virtual ~WindowView() = default;
  /// True when the calls below may come from any thread (the console); otherwise they are
  /// queued and made on the window thread.
  virtual bool ThreadSafe() const = 0;
  /// WM_CREATE, before the created event: builds the controls on `window`.
  virtual void Create(HWND window) = 0;
  /// WM_DESTROY: lets go of the window; later calls are harmless.
  virtual void Destroy() = 0;
  virtual void AppendLog(const std::string& gbk_text) = 0;
  virtual void ClearLog() = 0;
  virtual void SetCaption(const std::string& gbk_caption) = 0;
  virtual void ShowQr(const std::string& bmp_bytes, const std::vector<std::string>& lines) = 0;
  virtual void SetStatus(const std::string& gbk_text) = 0;
  virtual void EnableStartButton() = 0;
  /// The newest phone text (UTF-8) for the copy button; a console has none.
  virtual void ShowPhoneText(const std::string&) {}
  /// The WM_CTLCOLOR... answer for `control`, or nullptr for the default.
  virtual HBRUSH ControlColor(HWND control, HDC dc) = 0;
};

std::unique_ptr<WindowView> MakeControlsView();
std::unique_ptr<WindowView> MakeConsoleView();

/// Console mode: Ctrl-C, Ctrl-Break and the console's close act as closing the window.
/// `finished` is signalled when the program has shut down, so a close event can wait for it.
void InstallConsoleCloseHandler(HANDLE finished);

/// Console mode, at exit: lets the log lines still queued go out, waiting a second at most.
void FinishConsoleOutput();

/// GBK text as UTF-16 for the wide calls; invalid bytes become replacement characters.
std::wstring WideFromGbk(std::string_view gbk);

/// A bitmap made from the bytes of a BMP file, or nullptr when they are not one we can
/// show (any size or header field that does not add up).
HBITMAP BitmapFromBmpBytes(std::string_view bmp);

}  // namespace platform::win32
