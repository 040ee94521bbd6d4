#pragma once
#include <functional>
#include <string>

namespace support {

/// Sets StatusLabel's text (GBK). Thread safe; the window installs where it goes.
void SetStatusText(const std::string& text);
void SetStatusSink(std::function<void(std::string)> sink);

}  // namespace support
