#pragma once
#include <functional>
#include <string>
#include <string_view>

// The two ways a text arrives: from a phone (the text route) and from the PC's user (the
// window's field or the console's line). Both are stored alike in download/ and logged.

namespace texts {

/// Stores a phone's text, logs it, and tells the listener. The file's name, or "" when it
/// could not be stored. Thread safe.
std::string TakePhoneText(std::string_view utf8);

/// Stores the PC user's text for the phones and logs it; "" when empty or not stored.
/// Thread safe.
std::string TakePcText(std::string_view utf8);

/// Called with each phone text once it is stored (on the thread that stored it), so the
/// window can offer it for copying. Empty: nobody listens. Thread safe.
void SetPhoneTextListener(std::function<void(const std::string& utf8)> listener);

}  // namespace texts
