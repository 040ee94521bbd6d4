#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/terminal.hpp"

// Raw enough for single key presses: no line buffering and no echo, but signals stay on, so
// Ctrl-C still closes the window through SIGINT.

namespace platform::posix {
namespace {

std::mutex keyboard_mutex;
termios saved_mode;         // guarded by keyboard_mutex
bool mode_changed = false;  // guarded by keyboard_mutex

void ReadKeys(std::function<void(char)> on_key) {
  for (;;) {
    char key = 0;
    ssize_t count = read(STDIN_FILENO, &key, 1);
    if (count == 1) {
      on_key(key);
    } else if (count == 0 || errno != EINTR) {
      return;  // end of input, or the terminal went away
    }
  }
}

}  // namespace

bool StartKeyReader(std::function<void(char)> on_key) {
  {
    std::lock_guard<std::mutex> guard(keyboard_mutex);
    if (mode_changed || isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_mode) != 0)
      return false;
    termios keys = saved_mode;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return false;
    mode_changed = true;
  }
  std::atexit(RestoreKeyboard);  // also when something calls exit() on the way out
  // Detached: it sits in read() until the process ends; it touches nothing but on_key.
  std::thread(ReadKeys, std::move(on_key)).detach();
  return true;
}

bool ReadKeyboardLine(std::string& line) {
  line.clear();
  termios keys;
  {
    std::lock_guard<std::mutex> guard(keyboard_mutex);
    if (!mode_changed || tcgetattr(STDIN_FILENO, &keys) != 0) return false;
    termios typing = keys;
    typing.c_lflag |= ICANON | ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &typing);
  }
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t count = read(STDIN_FILENO, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count != 1) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  std::lock_guard<std::mutex> guard(keyboard_mutex);
  if (mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  return !ended;
}

void RestoreKeyboard() {
  std::lock_guard<std::mutex> guard(keyboard_mutex);
  if (!mode_changed) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  mode_changed = false;
}

}  // namespace platform::posix
