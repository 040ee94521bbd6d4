#include <mutex>

#include "platform/win32/window_view.hpp"
#include "platform/window.hpp"
#include "support/encoding.hpp"

// Console mode (--console): the log goes to standard output as UTF-8 bytes, which is what a
// pipe reader (the tests) wants, or as wide text onto a real console. Ctrl-C, Ctrl-Break and
// closing the console act as closing the window.

namespace platform::win32 {
namespace {

HANDLE finished_event = nullptr;  // set once before the handler is installed

BOOL WINAPI OnConsoleEvent(DWORD event) {
  RequestWindowClose();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // For close, logoff and shutdown the process ends when this returns: give the server the
  // few seconds the system allows to stop first.
  if (finished_event) WaitForSingleObject(finished_event, 4500);
  return TRUE;
}

// A windows-subsystem program started from a console without redirection has no standard
// handles: then it writes to the console it was started from, if there is one.
HANDLE OpenOutput() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output && output != INVALID_HANDLE_VALUE) return output;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
  output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  return output == INVALID_HANDLE_VALUE ? nullptr : output;
}

// Console events reach only a process that has a console; a windows-subsystem program
// started without one (from a pipe, or from a Unix shell under wine) gets a hidden one.
// Its standard handles stay where they were: the log keeps going to the pipe.
void EnsureConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) return;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!AllocConsole()) return;
  if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
  SetStdHandle(STD_INPUT_HANDLE, input);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  SetStdHandle(STD_ERROR_HANDLE, error);
}

bool IsConsole(HANDLE output) {
  DWORD mode = 0;
  return output && GetConsoleMode(output, &mode);
}

class ConsoleView : public WindowView {
 public:
  ConsoleView() : output_(OpenOutput()), console_(IsConsole(output_)) {}

  bool ThreadSafe() const override { return true; }
  void Create(HWND) override {}
  void Destroy() override {}
  void AppendLog(const std::string& gbk_text) override { Write(support::GbkToUtf8(gbk_text)); }
  void ClearLog() override {}
  void SetCaption(const std::string& gbk_caption) override {
    Write(support::GbkToUtf8(gbk_caption) + "\r\n");
  }
  // The block drawing reads only on a console; a pipe gets the log alone.
  void ShowQr(const std::string&, const std::vector<std::string>& lines) override {
    if (!console_) return;
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    Write(text);
  }
  void SetStatus(const std::string&) override {}
  void EnableStartButton() override {}
  HBRUSH ControlColor(HWND, HDC) override { return nullptr; }

 private:
  void Write(const std::string& utf8) {
    if (!output_ || utf8.empty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    DWORD written = 0;
    if (console_) {
      std::string units = support::ToUtf16(utf8, support::kUtf8CodePage);
      DWORD count = static_cast<DWORD>(units.size() / 2);
      if (count > 0) --count;  // the terminating unit
      WriteConsoleW(output_, units.data(), count, &written, nullptr);
    } else {
      WriteFile(output_, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
  }

  HANDLE output_;
  bool console_;
  std::mutex mutex_;  // one writer at a time, so lines from worker threads never interleave
};

}  // namespace

std::unique_ptr<WindowView> MakeConsoleView() { return std::make_unique<ConsoleView>(); }

void InstallConsoleCloseHandler(HANDLE finished) {
  finished_event = finished;
  EnsureConsole();
  // A process may start with Ctrl-C switched off (a new process group): switch it back on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform::win32
