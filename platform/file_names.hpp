#pragma once
#include <string_view>

namespace platform {

/// True when this system keeps `name` (one entry's name, UTF-16, already free of "/",
/// control characters, "." and "..") from naming a plain file of a folder: on Windows its
/// reserved characters, device names with or without an extension, and a trailing dot or
/// space; nothing more on POSIX, where any other name is a file's own. Thread safe.
bool IsReservedFileName(std::u16string_view name);

}  // namespace platform
