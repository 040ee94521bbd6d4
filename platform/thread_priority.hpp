#pragma once

namespace platform {

/// Puts the calling thread below every thread of normal priority, for its processor and,
/// where the system has it, its disk time: background work that must never slow a transfer.
/// Idempotent; failures leave the thread as it was.
void LowerThisThreadPriority();

}  // namespace platform
