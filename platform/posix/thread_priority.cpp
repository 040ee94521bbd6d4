#include "platform/thread_priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// From linux/ioprio.h, which not every libc ships: the idle class gets the disk only when
// nobody else wants it.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

}  // namespace

void LowerThisThreadPriority() {
  const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
#ifdef SCHED_IDLE
  sched_param param{};
  // SCHED_IDLE runs only on a core nothing else wants; nice 19 is the fallback where it is
  // missing (another kernel).
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19);
#else
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19);
#endif
#ifdef SYS_ioprio_set
  syscall(SYS_ioprio_set, kIoprioWhoProcess, thread, kIoprioClassIdle << kIoprioClassShift);
#endif
}

}  // namespace platform
