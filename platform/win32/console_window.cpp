#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/common/output_backlog.hpp"
#include "platform/encoding.hpp"
#include "platform/win32/window_view.hpp"
#include "platform/window.hpp"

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

// Unwritten output kept while the output is stalled (a pipe nobody reads); beyond it the
// oldest goes, and a line says how many once the output moves again.
constexpr std::size_t kMaxUnwrittenBytes = 1024 * 1024;

// Texts wait here and one writer thread puts them out: a worker thread that logs never
// waits on the output, and a stalled output costs lines, never a thread.
class OutputWriter {
 public:
  static OutputWriter& Instance() {
    static OutputWriter* writer = new OutputWriter;  // never destroyed: its thread may be stuck
    return *writer;
  }

  void Add(bool gbk, std::string text) {
    if (!output_ || text.empty()) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
      wake = pending_.Add(gbk, std::move(text));
    }
    if (wake) changed_.notify_all();
  }
  // Waits until everything queued has been written, at most `milliseconds`.
  void Drain(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return pending_.Empty() && !writing_; });
  }
  bool Console() const { return console_; }

 private:
  OutputWriter() : output_(OpenOutput()), console_(IsConsole(output_)) {}

  void Run() {
    for (;;) {
      std::deque<OutputBacklog::Piece> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        writing_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_.Empty(); });
        batch = pending_.TakeAll();
        writing_ = true;
      }
      std::string utf8;
      for (const OutputBacklog::Piece& piece : batch) {
        utf8 += piece.gbk ? GbkToUtf8(piece.text) : piece.text;
      }
      Write(utf8);  // a closed pipe fails here quietly
    }
  }
  void Write(const std::string& utf8) {
    DWORD written = 0;
    if (console_) {
      const std::u16string units = ToUtf16Units(utf8, kUtf8CodePage);
      WriteConsoleW(output_, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
      return;
    }
    for (std::size_t offset = 0; offset < utf8.size(); offset += written) {
      if (!WriteFile(output_, utf8.data() + offset, static_cast<DWORD>(utf8.size() - offset),
                     &written, nullptr) || written == 0) {
        return;
      }
    }
  }

  const HANDLE output_;
  const bool console_;
  std::mutex mutex_;
  std::condition_variable changed_;
  OutputBacklog pending_{kMaxUnwrittenBytes};  // guarded by mutex_
  bool started_ = false;                       // guarded by mutex_
  bool writing_ = false;  // guarded by mutex_; a batch taken and not yet written
};

class ConsoleView : public WindowView {
 public:
  // The output is found now, before the console handler may give the process a console.
  ConsoleView() { OutputWriter::Instance(); }

  bool ThreadSafe() const override { return true; }
  void Create(HWND) override {}
  void Destroy() override {}
  void AppendLog(const std::string& gbk_text) override {
    OutputWriter::Instance().Add(true, gbk_text.substr(0, gbk_text.find('\0')));
  }
  void ClearLog() override {}
  void SetCaption(const std::string& gbk_caption) override {
    OutputWriter::Instance().Add(true, gbk_caption + "\r\n");
  }
  // The block drawing reads only on a console; a pipe gets the log alone.
  void ShowQr(const std::string&, const std::vector<std::string>& lines) override {
    if (!OutputWriter::Instance().Console()) return;
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    OutputWriter::Instance().Add(false, text);
  }
  void SetStatus(const std::string&) override {}
  void EnableStartButton() override {}
  HBRUSH ControlColor(HWND, HDC) override { return nullptr; }
};

}  // namespace

std::unique_ptr<WindowView> MakeConsoleView() { return std::make_unique<ConsoleView>(); }

void FinishConsoleOutput() {
  // The last lines get a moment; an output that does not take them must not hold the exit.
  OutputWriter::Instance().Drain(1000);
}

void InstallConsoleCloseHandler(HANDLE finished) {
  finished_event = finished;
  EnsureConsole();
  // A process may start with Ctrl-C switched off (a new process group): switch it back on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform::win32
