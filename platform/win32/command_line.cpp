/*
 * Rebuilds the arguments from the wide command line, ignoring argc and argv, and converts each one
 * to GBK, leaving out the program name.
 */
#include "platform/command_line.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/encoding.hpp"

namespace platform {

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) {
    std::u16string units(reinterpret_cast<const char16_t*>(wide[i]));
    std::string gbk;
    // An argument that GBK cannot hold strictly becomes an empty string, so later arguments keep
    // their positions.
    if (!Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, gbk)) gbk.clear();
    arguments.push_back(gbk);
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace platform
