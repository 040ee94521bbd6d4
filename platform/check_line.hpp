#pragma once
#include <functional>
#include <string>

// The line of the main window above the URLs that says what the network check found, and
// the button beside it that lets this program through the firewall. Only the Windows window
// has them; elsewhere the log carries the same sentences and these calls do nothing.

namespace platform {

/// Thread safe. `problem` draws the line in red; `offer_button` shows the "允许手机连接" button.
void ShowCheckLine(const std::string& gbk_text, bool problem, bool offer_button);

/// Window thread, before the window runs: what a click on the button does (on the window
/// thread; it must not block).
void SetCheckLineAction(std::function<void()> action);

}  // namespace platform
