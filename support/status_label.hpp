#pragma once
#include <functional>
#include <string>

namespace support {

/// Sets StatusLabel's text (GBK). Thread safe; the window installs where it goes.
void SetStatusText(const std::string& text);
void SetStatusSink(std::function<void(std::string)> sink);
/// The latest text set (for consoles that draw it on demand, and for tests).
std::string StatusText();

}  // namespace support
