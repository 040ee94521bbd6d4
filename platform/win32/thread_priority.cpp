/*
 * Drops the calling thread to the lowest priority in its class.
 */
#include "platform/thread_priority.hpp"

#include <windows.h>

namespace platform {

void LowerThisThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

}  // namespace platform
