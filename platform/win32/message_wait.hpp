#pragma once
#include <cstdint>
#include <functional>

namespace platform::win32 {

/// Window thread: waits at least `milliseconds`, dispatching every message of the thread's
/// queue as it arrives, and returns early once `stop` says so or WM_QUIT arrives (which is
/// posted again for the message loop).
void PumpFor(std::int64_t milliseconds, const std::function<bool()>& stop);

/// Any thread: a plain wait.
void SleepFor(std::int64_t milliseconds);

}  // namespace platform::win32
