/*
 * Numbers a copy's name and claims the first free form, asking the caller's try_name about each
 * form in turn.
 */
#include "support/numbered_name.hpp"

namespace support {

std::string NumberedName(std::string_view name, int number) {
  if (number < 2) return std::string(name);
  std::size_t dot = name.rfind('.');
  // No dot, or only a leading one, puts the number last: ".profile" becomes ".profile (2)".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string numbered(name.substr(0, dot));
  numbered += " (" + std::to_string(number) + ")";
  numbered += name.substr(dot);
  return numbered;
}

std::string ClaimFreeName(std::string_view name, const std::function<Claim(const std::string&)>& try_name) {
  // Number 1 yields the plain name, so the plain name is tried first.
  for (int number = 1; number <= kMaxNameNumber; ++number) {
    std::string candidate = NumberedName(name, number);
    const Claim claim = try_name(candidate);
    if (claim == Claim::kClaimed) return candidate;
    if (claim == Claim::kFailed) break;
  }
  return {};
}

}  // namespace support
