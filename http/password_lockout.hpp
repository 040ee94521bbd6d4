#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace http {

/// Wrong passwords from one remote address within a minute that lock it out: submissions
/// and auth_token cookies together.
constexpr int kWrongTriesAllowed = 10;
constexpr std::chrono::seconds kLockoutWindow{60};
/// Addresses whose wrong tries are remembered at once. A full table forgets an address with
/// no try left in the window, else the unlocked one tried longest ago, never a locked one;
/// while every address in it is locked, a new address may not try at all.
constexpr std::size_t kLockoutAddresses = 4096;

/// False while `remote_address` is locked out by too many wrong passwords. Thread safe.
bool PasswordTriesAllowed(const std::string& remote_address,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
/// Counts a wrong submission of `value` from `remote_address`; every one counts. Thread safe.
void NoteWrongPassword(const std::string& remote_address, std::string_view value,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
/// Counts a wrong auth_token cookie value from `remote_address`, once per distinct value
/// within the window: a browser that keeps sending one stale cookie with every page costs
/// one try, not one per page, while each new guess counts. Thread safe.
void NoteWrongCookie(const std::string& remote_address, std::string_view value,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace http
