#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace support {

/// Appends a GBK text (normally ending in "\r\n") to the log. Thread safe: worker threads
/// call it; the sink hands the text to the window.
void AppendLog(std::string_view text);

/// Replaces where log texts go; an empty function restores the default, which writes them
/// to standard output as UTF-8. Thread safe; a sink may run on several threads at once.
void SetLogSink(std::function<void(std::string)> sink);

}  // namespace support
