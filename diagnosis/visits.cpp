/*
 * Keeps one process-wide atomic flag, set by non-local connections and cleared at each start.
 */
#include "diagnosis/visits.hpp"

#include <atomic>

#include "diagnosis/reasoning.hpp"

namespace diagnosis {
namespace {

std::atomic<bool> other_device_seen{false};

}  // namespace

void NoteConnection(const std::string& remote, const std::string& local) {
  // Empty remote addresses are ignored.
  if (!remote.empty() && !FromThisMachine(remote, local)) other_device_seen = true;
}

void ForgetVisits() { other_device_seen = false; }

bool OtherDeviceConnected() { return other_device_seen; }

}  // namespace diagnosis
