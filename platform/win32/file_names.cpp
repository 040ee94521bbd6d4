/*
 * Decides whether one name cannot be used as a Windows file name: it is empty, ends in a dot or
 * space, holds a control or reserved character, or names a device whatever its extension.
 */
#include "platform/file_names.hpp"

#include <string>

namespace platform {
namespace {

bool IsReservedCharacter(char16_t c) {
  // Any unit below 0x20 is refused as well as the listed characters.
  return c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos;
}

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// Windows opens the device for "nul", "nul.txt" and "nul .txt" alike, in any folder.
bool IsDeviceName(std::u16string_view name) {
  std::u16string stem(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (char16_t& c : stem) c = UpperAscii(c);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (stem == device) return true;
  }
  // Only COM or LPT plus one digit 1 to 9 counts, so "COM0" and "COM10" pass as ordinary names.
  if (stem.size() != 4 || (stem.compare(0, 3, u"COM") != 0 && stem.compare(0, 3, u"LPT") != 0)) {
    return false;
  }
  return stem[3] >= u'1' && stem[3] <= u'9';
}

}  // namespace

bool IsReservedFileName(std::u16string_view name) {
  // A trailing dot or space is refused before any other check.
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return true;
  for (char16_t c : name) {
    if (IsReservedCharacter(c)) return true;
  }
  return IsDeviceName(name);
}

}  // namespace platform
