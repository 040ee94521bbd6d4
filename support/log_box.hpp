#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace support {

/// Appends a GBK text (normally ending in "\r\n") to the log. Thread safe: worker threads
/// call it; the sink hands the text to the window.
void AppendLog(std::string_view text);

/// Replaces where log texts go. The default writes them to standard output as UTF-8.
void SetLogSink(std::function<void(std::string)> sink);

}  // namespace support
