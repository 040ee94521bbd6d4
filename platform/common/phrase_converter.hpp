#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

/// GBK to UTF-8 for text that repeats a small set of phrases, such as the log: ASCII runs
/// pass through and every run of other characters is converted once and then remembered.
/// Converting a busy server's log lines whole cost a fifth of its work. Not thread safe.
class PhraseConverter {
 public:
  /// Appends the UTF-8 form of `gbk` (up to its first NUL) to `utf8`; the bytes are those
  /// GbkToUtf8 gives.
  void Append(std::string_view gbk, std::string& utf8);

 private:
  static constexpr std::size_t kMaxPhrases = 1024;  // beyond it the memory starts afresh
  std::unordered_map<std::string, std::string> phrases_;
};

}  // namespace platform
