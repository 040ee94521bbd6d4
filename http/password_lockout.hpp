#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace http {

/// Wrong password submissions from one remote address within a minute that lock it out.
constexpr int kWrongTriesAllowed = 10;
constexpr std::chrono::seconds kLockoutWindow{60};

/// False while `remote_address` is locked out by too many wrong submissions. Thread safe.
bool PasswordTriesAllowed(const std::string& remote_address,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
/// Counts a wrong submission from `remote_address`. Thread safe.
void NoteWrongPassword(const std::string& remote_address,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace http
