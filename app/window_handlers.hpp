#pragma once
#include "platform/window.hpp"

namespace app {

/// The window's events, wired to startup, the buttons, the hourly timer, the watchdog and
/// the destroy handling. All run on the window thread.
platform::WindowEvents MainWindowEvents();

/// Empties the log, leaving the one line that says so.
void ClearLog();

}  // namespace app
