#pragma once
#include <string>
#include <vector>

namespace app {

/// The local IPv4 addresses, the one a phone on the LAN most likely reaches first
/// (OrderAddresses). Read afresh on every call. Replaces the list's contents.
void ListLocalAddresses(std::vector<std::string>& addresses);

/// One URL line per local address, the QR code of the first in QrPicture, and the two
/// closing lines. Window thread.
void ShowAddresses();

/// The names Host headers may carry for this machine (server/request_origin): its host name
/// at once, its DNS domain when the system has said it (platform::DnsDomain, on a thread of
/// its own). Each start of the server calls it.
void LearnOwnNames();

/// After a restart: lists the addresses again and shows them as ShowAddresses does when they
/// or their order differ from what was shown last (the machine moved to another network);
/// otherwise logs nothing. Window thread.
void RefreshAddresses();

}  // namespace app
