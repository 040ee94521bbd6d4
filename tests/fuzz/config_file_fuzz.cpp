// Checks the configuration reader, the whitelist split and the port text on arbitrary files.
//   The whole input is the file's bytes; the section and key are the program's own (GBK)
//   and, from the input's first line, fuzzer-chosen ones.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/config_file.hpp"

namespace {

// 配置, 端口, 访问密码 in GBK (clang keeps literals in UTF-8).
const char kSection[] = "\xC5\xE4\xD6\xC3";
const char kPortKey[] = "\xB6\xCB\xBF\xDA";
const char kPasswordKey[] = "\xB7\xC3\xCE\xCA\xC3\xDC\xC2\xEB";

void CheckValue(const std::string& value) {
  if (value.size() > app::kProfileValueLimit) std::abort();
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
}

// A plain ASCII value written back into a fresh file reads back the same.
void CheckRereads(const std::string& value) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) return;
  }
  bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front();
  bool blank_edge = !value.empty() && (value.front() <= ' ' || value.back() <= ' ');
  if (quoted || blank_edge) return;
  std::string file = std::string("[") + kSection + "]\r\n" + kPortKey + "=" + value + "\r\n";
  if (app::ReadProfileString(file, kSection, kPortKey) != value) std::abort();
}

void CheckWhitelist(std::string_view bytes) {
  std::vector<std::string> pieces = app::SplitWhitelist(bytes);
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].find("\r\n") != std::string::npos) std::abort();
    joined += pieces[i];
    if (i + 1 < pieces.size()) joined += "\r\n";
  }
  std::string whole(text);
  if (whole.size() >= 2 && whole.compare(whole.size() - 2, 2, "\r\n") == 0) whole.resize(whole.size() - 2);
  // Only a final CR LF is dropped: "x\r\n" and "x" split alike, "\r\n" alone gives [""].
  if (joined != whole) std::abort();
  if (text.empty() != pieces.empty()) std::abort();
}

// The port text, read the plain way, for ASCII texts.
void CheckPort(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return;
  }
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  if (app::ParsePortText(text) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string port = app::ReadProfileString(bytes, kSection, kPortKey);
  CheckValue(port);
  CheckRereads(port);
  CheckValue(app::ReadProfileString(bytes, kSection, kPasswordKey));
  app::ParsePortText(port);
  CheckPort(port);
  CheckPort(bytes.substr(0, 64));

  // Section and key from the first line, "section=key".
  std::string first = bytes.substr(0, bytes.find('\n'));
  std::size_t equals = first.find('=');
  if (equals != std::string::npos) {
    CheckValue(app::ReadProfileString(bytes, first.substr(0, equals), first.substr(equals + 1)));
  }
  CheckWhitelist(bytes);
  return 0;
}
