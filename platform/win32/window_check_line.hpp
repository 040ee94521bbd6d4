#pragma once
#include <windows.h>

// The check line and its button on the main window (window_check_line.cpp), made by the
// controls view beside its own controls.

namespace platform::win32 {

/// The room the line takes at the top of the log's column; the log box starts below it.
constexpr int kCheckLineHeight = 62;

/// WM_CREATE: makes the line and the (hidden) button on `window`, drawn in `font`.
void CreateCheckLine(HWND window, HFONT font);
/// WM_DESTROY: later check lines are dropped.
void DestroyCheckLine();

}  // namespace platform::win32
