#pragma once
#include <string>
#include <vector>

namespace qr {

/// The QR symbol of `text` (up to its first NUL) for a terminal, as UTF-8 lines: each
/// character holds two module rows in half blocks, quiet zone included, dark modules in
/// black on a white background so it scans on dark terminals too; every line resets the
/// colours at its end. Empty when the text is too long for a symbol.
std::vector<std::string> QrTerminalLines(const std::string& text);

}  // namespace qr
