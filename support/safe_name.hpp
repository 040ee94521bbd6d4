#pragma once
#include <string_view>

namespace support {

/// True when `gbk_name` can only name one entry directly inside the download folder on the
/// running system: not empty, not "." or "..", no "/", no control bytes, GBK that converts
/// whole to Unicode, and nothing the system reserves (on Windows: "\", ":", wildcards and
/// its other reserved characters, device names, a trailing dot or space). The one check for
/// upload, download and delete names, so every file the listing can link to is reachable.
bool IsSafeFileName(std::string_view gbk_name);

}  // namespace support
