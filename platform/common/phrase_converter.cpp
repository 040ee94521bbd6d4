#include "platform/common/phrase_converter.hpp"

#include "platform/encoding.hpp"
#include "platform/common/gbk_chars.hpp"

namespace platform {

void PhraseConverter::Append(std::string_view gbk, std::string& utf8) {
  gbk = gbk.substr(0, gbk.find('\0'));
  std::size_t i = 0;
  while (i < gbk.size()) {
    std::size_t end = i;
    const bool ascii = static_cast<unsigned char>(gbk[i]) < 0x80;
    // A run ends where the other kind starts; a trail byte below 0x80 stays with its lead.
    while (end < gbk.size() && (static_cast<unsigned char>(gbk[end]) < 0x80) == ascii) {
      end += GbkCharLength(gbk, end);
    }
    const std::string_view run = gbk.substr(i, end - i);
    if (ascii) {
      utf8 += run;
    } else {
      auto known = phrases_.find(std::string(run));
      if (known == phrases_.end()) {
        if (phrases_.size() >= kMaxPhrases) phrases_.clear();
        known = phrases_.emplace(std::string(run), GbkToUtf8(run)).first;
      }
      utf8 += known->second;
    }
    i = end;
  }
}

}  // namespace platform
