#pragma once
#include <string>

namespace platform {

/// A GBK path as the wide calls take it, through code page 936 whatever the machine's ANSI
/// code page is. False for an empty path or one that does not convert whole.
bool WidePath(const std::string& path, std::wstring& wide);

}  // namespace platform
