/*
 * Carries view operations from any thread to the window's view. Start records the view and the
 * window thread, and Attach and Detach bracket the window's lifetime. Deliver runs an operation at
 * once on a thread-safe view. Otherwise it appends the operation to pending_ and posts at most one
 * wake message, and the window thread then drains the list in RunPending. Operations delivered
 * before Start or Attach wait in pending_, and Detach discards them and blocks further queueing.
 */
#include "platform/win32/window_queue.hpp"

namespace platform::win32 {

WindowQueue& WindowQueue::Instance() {
  static WindowQueue* queue = new WindowQueue;  // never destroyed: worker threads may log late
  return *queue;
}

void WindowQueue::Start(std::unique_ptr<WindowView> view) {
  std::vector<Operation> early;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    view_ = std::move(view);
    window_thread_ = std::this_thread::get_id();
    started_ = true;
    // Operations queued before Start run now only on a thread-safe view. Otherwise they wait for
    // the wake that Attach posts.
    if (view_->ThreadSafe()) early.swap(pending_);
  }
  // These run outside the mutex, so other threads' Deliver calls are not held up while the view
  // writes.
  for (const Operation& operation : early) Run(operation);
}

void WindowQueue::Attach(HWND window) {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = window;
  if (!pending_.empty() && !wake_posted_) {
    // A failed post leaves wake_posted_ false, so the next Deliver tries again.
    wake_posted_ = PostMessageW(window_, kWakeMessage, 0, 0) != FALSE;
  }
  // A close that was requested before the window existed.
  if (close_requested_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

void WindowQueue::Detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = nullptr;
  detached_ = true;
  pending_.clear();
}

void WindowQueue::Deliver(Kind kind, std::string text, std::vector<std::string> lines) {
  Operation operation{kind, std::move(text), std::move(lines)};
  std::unique_lock<std::mutex> lock(mutex_);
  if (started_ && view_->ThreadSafe()) {
    lock.unlock();
    Run(operation);
    return;
  }
  if (detached_) return;  // the window is gone; nothing left to show it on
  pending_.push_back(std::move(operation));
  if (window_ && !wake_posted_) {
    wake_posted_ = PostMessageW(window_, kWakeMessage, 0, 0) != FALSE;
  }
}

void WindowQueue::RunPending() {
  std::vector<Operation> operations;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    operations.swap(pending_);
    // The flag is cleared together with the swap, so a Deliver made while these run posts a fresh
    // wake.
    wake_posted_ = false;
  }
  // Consecutive log lines go in as one append: one selection and one repaint per burst.
  std::string lines;
  for (Operation& operation : operations) {
    if (operation.kind == Kind::kAppendLog) {
      lines += operation.text;
      continue;
    }
    if (!lines.empty()) view_->AppendLog(lines);
    lines.clear();
    // Order is kept. For example, appends "a" and "b", a status, then "c" become AppendLog("ab"),
    // SetStatus, AppendLog("c").
    Run(operation);
  }
  if (!lines.empty()) view_->AppendLog(lines);
}

void WindowQueue::RequestClose() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (window_) {
    PostMessageW(window_, WM_CLOSE, 0, 0);
  } else if (!detached_) {
    // After Detach a close request is dropped.
    close_requested_ = true;
  }
}

void WindowQueue::Run(const Operation& operation) {
  switch (operation.kind) {
    case Kind::kAppendLog: view_->AppendLog(operation.text); break;
    case Kind::kClearLog: view_->ClearLog(); break;
    case Kind::kSetCaption: view_->SetCaption(operation.text); break;
    case Kind::kShowQr: view_->ShowQr(operation.text, operation.lines); break;
    case Kind::kSetStatus: view_->SetStatus(operation.text); break;
    case Kind::kEnableStart: view_->EnableStartButton(); break;
    case Kind::kShowPhoneText: view_->ShowPhoneText(operation.text); break;
  }
}

}  // namespace platform::win32
