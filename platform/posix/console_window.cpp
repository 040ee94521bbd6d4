#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/common/output_backlog.hpp"
#include "platform/common/phrase_converter.hpp"
#include "platform/encoding.hpp"
#include "platform/posix/terminal.hpp"
#include "platform/window.hpp"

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

// Output gathers here and a writer thread puts it out a moment later, in one write for all
// that came meanwhile: a busy server logs two lines a request, and a write each cost a
// system call each on the workers. The writer is woken only when the first text arrives.
// Nobody else ever waits on the output: a stalled reader costs lines, never a thread.
constexpr auto kOutputGatherTime = std::chrono::milliseconds(2);
// Unwritten output kept while standard output is stalled; beyond it the oldest goes.
constexpr std::size_t kMaxUnwrittenBytes = 1024 * 1024;
// At exit, how long the last lines may wait for the output.
constexpr auto kFinalFlushTime = std::chrono::seconds(1);

struct OutputQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  OutputBacklog pending{kMaxUnwrittenBytes};  // guarded by mutex
  bool writer_started = false;  // guarded by mutex
  // Keeps whole batches in order: one writer at a time holds the turn. A flag under a plain
  // mutex rather than a timed mutex, so the exit's bounded wait is one that ThreadSanitizer
  // can follow (it does not see a lock taken by try_lock_until).
  std::mutex turn_mutex;
  std::condition_variable turn_free;
  bool writing = false;  // guarded by turn_mutex
  PhraseConverter converter;  // belongs to whoever holds the turn
};

OutputQueue& Output() {
  static OutputQueue* output = new OutputQueue;  // never destroyed: the writer outlives main
  return *output;
}

// Takes the writing turn, waiting for it until `deadline` (no deadline: as long as it
// takes); false when the deadline passes first.
bool TakeTurn(std::optional<Clock::time_point> deadline) {
  OutputQueue& output = Output();
  std::unique_lock<std::mutex> lock(output.turn_mutex);
  const auto free = [&output] { return !output.writing; };
  if (!deadline) {
    output.turn_free.wait(lock, free);
  } else if (!output.turn_free.wait_until(lock, *deadline, free)) {
    return false;
  }
  output.writing = true;
  return true;
}

void GiveTurn() {
  OutputQueue& output = Output();
  {
    std::lock_guard<std::mutex> guard(output.turn_mutex);
    output.writing = false;
  }
  output.turn_free.notify_all();
}

// Waits until standard output takes bytes; false when `deadline` passes first or the wait
// fails. No deadline waits as long as it takes.
bool WaitWritable(std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&out, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Writes all of `data` to standard output, or gives up: on an error (a reader that went
// away: SIGPIPE is ignored, so that is EPIPE) or, given a deadline, when the output stays
// full until then. With a deadline each write is at most PIPE_BUF, which a pipe that polls
// writable takes without blocking.
void WriteAll(std::string_view data, std::optional<Clock::time_point> deadline) {
  while (!data.empty()) {
    if (deadline && !WaitWritable(deadline)) return;
    const std::size_t size = deadline ? std::min<std::size_t>(data.size(), PIPE_BUF) : data.size();
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), size);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {  // an output left non-blocking by whoever made it
      if (!deadline && !WaitWritable(std::nullopt)) return;
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

void WriteOut(const std::string& utf8, std::optional<Clock::time_point> deadline) {
  if (utf8.empty()) return;
  if (posix::ScreenOnTerminal()) {
    posix::ScreenPrint(utf8);
    return;
  }
  WriteAll(utf8, deadline);
}

// Writes what has gathered. Called holding the writing turn.
void FlushOutputLocked(std::optional<Clock::time_point> deadline) {
  OutputQueue& output = Output();
  std::deque<OutputBacklog::Piece> batch;
  {
    std::lock_guard<std::mutex> guard(output.mutex);
    batch = output.pending.TakeAll();
  }
  std::string utf8;
  for (OutputBacklog::Piece& piece : batch) {
    if (piece.gbk) {
      output.converter.Append(piece.text, utf8);
    } else {
      utf8 += piece.text;
    }
  }
  batch.clear();  // the converted copy is all that is needed while the write waits
  WriteOut(utf8, deadline);
}

// At exit: what is left goes out if the output takes it within kFinalFlushTime; a writer
// stuck on a stalled output is left behind.
void FinalFlush() {
  const Clock::time_point deadline = Clock::now() + kFinalFlushTime;
  if (!TakeTurn(deadline)) return;
  FlushOutputLocked(deadline);
  GiveTurn();
}

void RunOutputWriter() {
  sigset_t set;  // the signals belong to the window's signal thread, also when logging began early
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  OutputQueue& output = Output();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(output.mutex);
      output.arrived.wait(lock, [&output] { return !output.pending.Empty(); });
    }
    std::this_thread::sleep_for(kOutputGatherTime);
    TakeTurn(std::nullopt);
    FlushOutputLocked(std::nullopt);
    GiveTurn();
  }
}

void Queue(bool gbk, std::string text) {
  OutputQueue& output = Output();
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(output.mutex);
    if (!output.writer_started) {
      output.writer_started = true;
      std::thread(RunOutputWriter).detach();
    }
    wake = output.pending.Add(gbk, std::move(text));
  }
  if (wake) output.arrived.notify_one();
}

void Print(const std::string& utf8) { Queue(false, utf8); }

// A text the console's user asked for: on a terminal at once, between the log's lines.
void ScreenOrPrint(const std::string& utf8) {
  if (posix::ScreenOnTerminal()) {
    posix::ScreenPrint(utf8);
  } else {
    Print(utf8);
  }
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

// The newest phone text, printed whole on its key; guarded by phone_text_mutex.
std::mutex phone_text_mutex;
std::string phone_text;

// On the key reader thread: one typed line goes to the phones.
void SendTypedLine() {
  ScreenOrPrint(GbkToUtf8("输入发给手机的文字，回车发送：") + "\n");
  std::string line;
  if (!posix::ReadKeyboardLine(line) || line.empty()) return;
  ConsoleWindow& console = Console();
  Post([&console, line] {
    if (console.events->text_entered) console.events->text_entered(line);
  });
}

// A phone's text must not steer the terminal: control bytes other than line ends and tabs
// (an escape sequence) are shown as "?".
std::string Printable(std::string text) {
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) c = '?';
  }
  return text;
}

void PrintPhoneText() {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(phone_text_mutex);
    text = Printable(phone_text);
  }
  ScreenOrPrint(text.empty() ? GbkToUtf8("还没有收到手机发来的文字") + "\n"
                             : GbkToUtf8("手机发来的文字：") + "\n" + text + "\n");
}

void OnKey(char key) {
  switch (key) {
    case 't': case 'T': SendTypedLine(); break;
    case 'v': case 'V': PrintPhoneText(); break;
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
  // A reader of standard output that goes away (`| head`, a restarted collector) must cost
  // log lines only: writes then fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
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
  FinalFlush();
  posix::RestoreKeyboard();
  if (posix::ScreenOnTerminal()) posix::ScreenEnd();
  return 0;
}

// Lines are converted in batches: a NUL must end its own line only, as it would alone.
void AppendLogText(const std::string& gbk_text) {
  Queue(true, gbk_text.find('\0') == std::string::npos ? gbk_text : gbk_text.substr(0, gbk_text.find('\0')));
}

void ClearLogText() {
  if (!posix::ScreenOnTerminal()) return;
  {
    OutputQueue& output = Output();  // lines not shown yet are cleared with the rest
    std::lock_guard<std::mutex> guard(output.mutex);
    output.pending.Clear();
  }
  posix::ScreenClear();
}

void SetWindowCaption(const std::string& gbk_caption) {
  if (posix::ScreenOnTerminal()) {
    posix::ScreenSetCaption(gbk_caption);
  } else {
    Print(GbkToUtf8(gbk_caption) + "\n");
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

void ShowPhoneText(const std::string& utf8_text) {
  std::lock_guard<std::mutex> guard(phone_text_mutex);
  phone_text = utf8_text;
}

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
