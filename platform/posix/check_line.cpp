#include "platform/check_line.hpp"

// The console shows the log, which carries the check's sentences; it has no button.

namespace platform {

void ShowCheckLine(const std::string&, bool, bool) {}

void SetCheckLineAction(std::function<void()>) {}

}  // namespace platform
