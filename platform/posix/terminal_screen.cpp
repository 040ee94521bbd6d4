#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/encoding.hpp"
#include "platform/posix/terminal.hpp"

// Every write goes through Draw, which first wipes the status line, then writes, then puts
// the status line back: the status stays the last line however the log grows.

namespace platform::posix {
namespace {

constexpr const char* kWipeLine = "\r\x1B[2K";
constexpr const char* kClearScreen = "\x1B[2J\x1B[H";

struct Screen {
  std::mutex mutex;
  std::string caption;        // GBK; guarded by mutex
  bool keys = false;          // guarded by mutex
  std::string status = "标签";  // GBK, StatusLabel's form text; guarded by mutex
};

Screen& TheScreen() {
  static Screen* screen = new Screen;  // never destroyed: worker threads may log late
  return *screen;
}

std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }

std::string Title(const std::string& gbk_caption) {
  return "\x1B]0;" + Utf8(gbk_caption) + "\x07";
}

std::string Header(const Screen& screen) {
  std::string header = Utf8(screen.caption) + "\r\n";
  if (screen.keys) {
    header += Utf8("按键: c 清空记录  u 清除数组  s 关闭服务  r 手动启动服务  t 发送文字  v 手机文字  q 退出") + "\r\n";
  }
  return header;
}

// Caller holds the screen's mutex.
void Draw(const Screen& screen, const std::string& utf8) {
  std::string out = kWipeLine + utf8;
  if (!utf8.empty() && utf8.back() != '\n') out += "\r\n";
  out += Utf8("状态: " + screen.status);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool ScreenOnTerminal() {
  static const bool on_terminal = isatty(STDOUT_FILENO) == 1;
  return on_terminal;
}

void ScreenBegin(const std::string& gbk_caption, bool keys) {
  Screen& screen = TheScreen();
  std::lock_guard<std::mutex> guard(screen.mutex);
  screen.caption = gbk_caption;
  screen.keys = keys;
  Draw(screen, Title(gbk_caption) + Header(screen));
}

void ScreenPrint(const std::string& utf8) {
  Screen& screen = TheScreen();
  std::lock_guard<std::mutex> guard(screen.mutex);
  Draw(screen, utf8);
}

void ScreenSetCaption(const std::string& gbk_caption) {
  Screen& screen = TheScreen();
  std::lock_guard<std::mutex> guard(screen.mutex);
  std::string text = Title(gbk_caption);
  if (gbk_caption != screen.caption) text += Utf8(gbk_caption) + "\r\n";
  screen.caption = gbk_caption;
  Draw(screen, text);
}

void ScreenClear() {
  Screen& screen = TheScreen();
  std::lock_guard<std::mutex> guard(screen.mutex);
  Draw(screen, kClearScreen + Header(screen));
}

void ScreenSetStatus(const std::string& gbk_text) {
  Screen& screen = TheScreen();
  std::lock_guard<std::mutex> guard(screen.mutex);
  screen.status = gbk_text;
  Draw(screen, "");
}

void ScreenEnd() {
  Screen& screen = TheScreen();
  std::lock_guard<std::mutex> guard(screen.mutex);
  std::fwrite("\r\n", 1, 2, stdout);
  std::fflush(stdout);
}

}  // namespace platform::posix
