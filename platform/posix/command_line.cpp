/*
 * Turns each argument after the program name from UTF-8 into GBK, by way of UTF-16.
 */
#include "platform/command_line.hpp"

#include "platform/encoding.hpp"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::u16string units;
    std::string gbk;
    if (!MultiByteToUtf16(argv[i], kUtf8CodePage, Conversion::kStrict, units) ||
        !Utf16ToMultiByte(units, kGbkCodePage, Conversion::kStrict, gbk)) {
      // An argument that fails either strict conversion becomes "", so later arguments keep their
      // positions.
      gbk.clear();
    }
    arguments.push_back(gbk);
  }
  return arguments;
}

}  // namespace platform
