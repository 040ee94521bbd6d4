#include "platform/encoding.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

// iconv descriptors carry conversion state and are not thread safe, so every thread opens
// its own set on first use and closes them when it ends.

namespace platform {
namespace {

const char* IconvName(unsigned code_page) {
  switch (code_page) {
    case kGbkCodePage: return "CP936";  // like Windows: 0x80 is the euro sign
    case kUtf8CodePage: return "UTF-8";
    default: return nullptr;
  }
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Slot 0/1: GBK to/from UTF-16LE; slot 2/3: UTF-8 to/from UTF-16LE.
iconv_t ConverterFor(unsigned code_page, bool to_utf16) {
  thread_local Converter gbk_in("UTF-16LE", "CP936"), gbk_out("CP936", "UTF-16LE");
  thread_local Converter utf8_in("UTF-16LE", "UTF-8"), utf8_out("UTF-8", "UTF-16LE");
  const Converter& c = code_page == kGbkCodePage ? (to_utf16 ? gbk_in : gbk_out)
                                                 : (to_utf16 ? utf8_in : utf8_out);
  return c.Get();
}

// Bytes of input to skip past an unmappable sequence: one byte of a multi-byte text,
// one UTF-16 unit, or both units of a surrogate pair so a pair yields one replacement.
size_t SkipLength(const char* in, size_t left, bool utf16_input) {
  if (!utf16_input) return 1;
  if (left >= 4) {
    unsigned first = static_cast<unsigned char>(in[1]);
    unsigned second = static_cast<unsigned char>(in[3]);
    if (first >= 0xD8 && first <= 0xDB && second >= 0xDC && second <= 0xDF) return 4;
  }
  return std::min<size_t>(2, left);
}

bool Run(iconv_t cd, std::string_view in, Conversion mode, std::string_view replacement,
         bool utf16_input, std::string& out) {
  out.clear();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  char chunk[4096];
  while (in_left > 0) {
    char* out_ptr = chunk;
    size_t out_left = sizeof chunk;
    size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    int error = errno;
    out.append(chunk, static_cast<size_t>(out_ptr - chunk));
    if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
    if ((error != EILSEQ && error != EINVAL) || mode == Conversion::kStrict) return false;
    out.append(replacement);
    size_t skip = SkipLength(in_ptr, in_left, utf16_input);
    in_ptr += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Both code pages keep ASCII as it is: plain names and texts need no trip through iconv.
bool IsAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsAscii(std::u16string_view units) {
  for (char16_t unit : units) {
    if (unit >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool MultiByteToUtf16(std::string_view bytes, unsigned code_page, Conversion mode,
                      std::u16string& out) {
  out.clear();
  if (IconvName(code_page) == nullptr) return false;
  if (IsAscii(bytes)) {
    out.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::string raw;
  if (!Run(ConverterFor(code_page, true), bytes, mode, "\xFD\xFF", false, raw)) return false;
  out.resize(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                   static_cast<unsigned char>(raw[2 * i + 1]) << 8);
  }
  return true;
}

bool Utf16ToMultiByte(std::u16string_view units, unsigned code_page, Conversion mode,
                      std::string& out) {
  out.clear();
  if (IconvName(code_page) == nullptr) return false;
  if (IsAscii(units)) {
    out.assign(units.begin(), units.end());
    return true;
  }
  std::string raw(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    raw[2 * i] = static_cast<char>(units[i] & 0xFF);
    raw[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  std::string_view replacement = code_page == kGbkCodePage ? "?" : "\xEF\xBF\xBD";
  return Run(ConverterFor(code_page, false), raw, mode, replacement, true, out);
}

}  // namespace platform
