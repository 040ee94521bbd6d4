#pragma once

namespace app {

/// One URL line per local address, the QR code of the first in QrPicture, and the two
/// closing lines. Window thread.
void ShowAddresses();

}  // namespace app
