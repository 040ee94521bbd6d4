#pragma once
#include <string_view>

namespace support {

/// True when `gbk_name` can only name one entry directly inside the download folder, on
/// every platform: not empty, no separators, no "." or "..", no drive or stream ":", no
/// wildcards or other characters Windows refuses, no control bytes, no trailing dot or space,
/// no Windows device name (also with an extension), and GBK that converts whole to Unicode.
/// The one check for upload, download and delete names.
bool IsSafeFileName(std::string_view gbk_name);

}  // namespace support
