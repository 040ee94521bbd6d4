#pragma once
#include <functional>
#include <string>

// The console window on a terminal: the caption as the title and first line, a help line
// naming the keys, the log below, and StatusLabel kept on the last line. Single key presses
// stand for the buttons. Only console_window.cpp uses this.

namespace platform::posix {

/// Whether standard output is a terminal; the functions below draw only when it is.
bool ScreenOnTerminal();

/// Thread safe. Titles the terminal and prints the caption, and the help line when `keys`
/// are read.
void ScreenBegin(const std::string& gbk_caption, bool keys);
/// Thread safe. Prints UTF-8 text (whole lines) above the status line.
void ScreenPrint(const std::string& utf8);
/// Thread safe. Retitles; prints the caption again when it changed.
void ScreenSetCaption(const std::string& gbk_caption);
/// Thread safe. Empties the screen, leaving the caption and the help line.
void ScreenClear();
/// Thread safe. Redraws the status line with StatusLabel's text.
void ScreenSetStatus(const std::string& gbk_text);
/// Window thread, at exit: leaves the cursor on a fresh line below the status line.
void ScreenEnd();

/// When standard input is a terminal: switches it to single key presses without echo and
/// calls `on_key` with each key on a reader thread. Returns false (and does nothing) otherwise.
bool StartKeyReader(std::function<void(char)> on_key);
/// On the key reader thread (from `on_key`): reads one line as typed, with echo and the
/// terminal's own editing, then goes back to single keys. The line without its end; false at
/// the end of input.
bool ReadKeyboardLine(std::string& line);
/// Puts the terminal back as it was; harmless when StartKeyReader did nothing.
void RestoreKeyboard();

}  // namespace platform::posix
