#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/window.hpp"

// The window's text strip below the form's controls: a field and "发送文字" for a text to the
// phones, the newest phone text and "复制" for the clipboard; and files dropped on the
// window. Window thread only.

namespace platform::win32 {

/// How much taller the window is for the strip.
constexpr int kTextStripHeight = 76;

/// WM_CREATE: builds the strip on `window` in `font` and lets the window take dropped files.
void CreateTextControls(HWND window, HFONT font);
/// WM_COMMAND: true when it was one of the strip's controls.
bool TextControlsCommand(WPARAM wparam, const WindowEvents& events);
/// WM_DROPFILES: the dropped paths as GBK ("" for one without a GBK form) to the event.
void DroppedFiles(HDROP drop, const WindowEvents& events);
/// Shows the newest phone text (UTF-8) and keeps it for the copy button.
void ShowPhoneTextInControls(const std::string& utf8);

}  // namespace platform::win32
