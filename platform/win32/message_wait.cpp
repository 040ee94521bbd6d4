#include "platform/win32/message_wait.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kLongestWaitMs = 1000000000000;  // about 31 years: no clock overflow

std::chrono::milliseconds Clamped(std::int64_t milliseconds) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(milliseconds, 0, kLongestWaitMs));
}

// Dispatches every waiting message; false once WM_QUIT turned up.
bool DispatchWaiting() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));  // the outer loop must see it too
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace

void PumpFor(std::int64_t milliseconds, const std::function<bool()>& stop) {
  Clock::time_point deadline = Clock::now() + Clamped(milliseconds);
  while (!stop()) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    DWORD timeout = static_cast<DWORD>(std::min<std::int64_t>(left, 0x7FFFFFFF));
    // MWMO_INPUTAVAILABLE: wake for messages already queued, not only for new ones.
    DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT,
                                               MWMO_INPUTAVAILABLE);
    if (result == WAIT_OBJECT_0) {
      if (!DispatchWaiting()) return;
    } else if (result == WAIT_FAILED) {
      Sleep(std::min<DWORD>(timeout, 10));  // never spin
    }
  }
}

void SleepFor(std::int64_t milliseconds) {
  std::this_thread::sleep_for(Clamped(milliseconds));
}

}  // namespace platform::win32
