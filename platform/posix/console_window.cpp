#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/posix/terminal.hpp"
#include "platform/window.hpp"
#include "support/encoding.hpp"

// The console window: the log on standard output as UTF-8, SIGINT and SIGTERM as the close
// button. Events from other threads queue up for the window thread, which runs them inside
// DelayWithEvents; the watchdog spends its life there. On a terminal it also shows the
// caption, the QR drawing and StatusLabel, and keys stand for the buttons (terminal*.cpp).

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimerPeriod = std::chrono::hours(1);

struct ConsoleWindow {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool closing = false;                     // guarded by mutex
  std::thread::id window_thread;
  const WindowEvents* events = nullptr;
  Clock::time_point next_timer;
};

ConsoleWindow& Console() {
  static ConsoleWindow* console = new ConsoleWindow;  // never destroyed: signal thread may post late
  return *console;
}

std::mutex output_mutex;

void Print(const std::string& utf8) {
  if (posix::ScreenOnTerminal()) {
    posix::ScreenPrint(utf8);
    return;
  }
  std::lock_guard<std::mutex> guard(output_mutex);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

void Post(std::function<void()> event) {
  ConsoleWindow& console = Console();
  {
    std::lock_guard<std::mutex> guard(console.mutex);
    console.queue.push_back(std::move(event));
  }
  console.wake.notify_all();
}

void Close() {
  ConsoleWindow& console = Console();
  {
    std::lock_guard<std::mutex> guard(console.mutex);
    if (console.closing) return;
    console.closing = true;
  }
  if (console.events && console.events->destroying) console.events->destroying();
}

// Runs queued events and the timer until `deadline`, or until the window is closing.
void PumpUntil(Clock::time_point deadline) {
  ConsoleWindow& console = Console();
  std::unique_lock<std::mutex> lock(console.mutex);
  while (!console.closing) {
    if (Clock::now() >= console.next_timer) {
      console.next_timer += kTimerPeriod;
      lock.unlock();
      if (console.events->timer_elapsed) console.events->timer_elapsed();
      lock.lock();
      continue;
    }
    if (!console.queue.empty()) {
      auto event = std::move(console.queue.front());
      console.queue.pop_front();
      lock.unlock();
      event();
      lock.lock();
      continue;
    }
    auto now = Clock::now();
    if (now >= deadline) return;
    console.wake.wait_until(lock, std::min(deadline, console.next_timer));
  }
}

void WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started later inherits this
  std::thread([set] {
    int signal_number = 0;
    while (sigwait(&set, &signal_number) == 0) Post(Close);
  }).detach();
}

void Click(Button button) {
  ConsoleWindow& console = Console();
  Post([&console, button] {
    if (console.events->clicked) console.events->clicked(button);
  });
}

void OnKey(char key) {
  switch (key) {
    case 'c': case 'C': Click(Button::kClearLog); break;
    case 'u': case 'U': Click(Button::kClearUploads); break;
    case 's': case 'S': Click(Button::kStopServer); break;
    case 'r': case 'R': Click(Button::kStartServer); break;
    case 'q': case 'Q': Post(Close); break;
    default: break;
  }
}

}  // namespace

int RunMainWindow(const WindowOptions& options, const WindowEvents& events) {
  ConsoleWindow& console = Console();
  console.window_thread = std::this_thread::get_id();
  console.events = &events;
  console.next_timer = Clock::now() + kTimerPeriod;
  WatchSignals();
  if (posix::ScreenOnTerminal()) {
    bool keys = posix::StartKeyReader(OnKey);
    posix::ScreenBegin(options.caption, keys);
  }
  if (events.created) events.created();
  if (events.first_activated) events.first_activated();
  posix::RestoreKeyboard();
  if (posix::ScreenOnTerminal()) posix::ScreenEnd();
  return 0;
}

void AppendLogText(const std::string& gbk_text) { Print(support::GbkToUtf8(gbk_text)); }

void ClearLogText() {
  if (posix::ScreenOnTerminal()) posix::ScreenClear();
}

void SetWindowCaption(const std::string& gbk_caption) {
  if (posix::ScreenOnTerminal()) {
    posix::ScreenSetCaption(gbk_caption);
  } else {
    Print(support::GbkToUtf8(gbk_caption) + "\n");
  }
}

void ShowQrImage(const std::string&, const std::vector<std::string>& terminal_lines) {
  if (!posix::ScreenOnTerminal()) return;
  std::string text;
  for (const std::string& line : terminal_lines) text += line + "\n";
  Print(text);
}

void SetStatusLabel(const std::string& gbk_text) {
  if (posix::ScreenOnTerminal()) posix::ScreenSetStatus(gbk_text);
}

void EnableStartButton() {}

void RequestWindowClose() { Post(Close); }

bool DelayWithEvents(std::int64_t milliseconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  if (std::this_thread::get_id() == Console().window_thread) {
    PumpUntil(deadline);
  } else {
    std::this_thread::sleep_until(deadline);
  }
  return true;
}

}  // namespace platform
