#pragma once

namespace platform {

/// Separator of GBK paths on this platform: "\" on Windows, "/" on POSIX. Every path the
/// system builds joins its pieces with it. Defined next to the file calls that use it.
extern const char kPathSeparator;

}  // namespace platform
