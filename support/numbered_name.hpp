#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace support {

/// `name` with " (n)" before its extension, the way file managers number a copy:
/// ("a.txt", 2) -> "a (2).txt", ("a", 3) -> "a (3)", (".profile", 2) -> ".profile (2)".
/// A number below 2 gives the name unchanged. GBK-safe: "." is never a GBK trail byte.
std::string NumberedName(std::string_view name, int number);

/// The most numbers tried before a name is given up as taken.
constexpr int kMaxNameNumber = 9999;

/// What an attempt to take a name found.
enum class Claim { kClaimed, kTaken, kFailed };

/// Tries `name`, then its numbered forms from 2 on, while `try_name` says kTaken. It must
/// take the name in one step that fails when the name exists (a link, a rename that never
/// replaces), so two writers never get one name. The name claimed, or "" on kFailed or when
/// every number is taken.
std::string ClaimFreeName(std::string_view name, const std::function<Claim(const std::string&)>& try_name);

}  // namespace support
