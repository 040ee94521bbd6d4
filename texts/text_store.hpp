#pragma once
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Texts between the phones and the PC are files in download/, so they are listed, kept and
// deleted like any file: UTF-8 with a byte-order mark (Notepad and phones read that as UTF-8),
// named for the moment they arrived, "文字-20261213-161200.txt", numbered when that name is
// taken ("文字-20261213-161200 (2).txt"). The text itself is data and stays UTF-8; only names
// and log lines are GBK.

namespace texts {

/// The most bytes of UTF-8 a text may hold.
constexpr std::size_t kMaxTextBytes = 1024 * 1024;
/// The UTF-8 byte-order mark every text file starts with.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// The file name of a text that arrived at local time `arrival` (GBK).
std::string TextFileName(const std::tm& arrival);

/// The arrival time a text file's name carries ("20261213-161200") and its number (1 when it
/// has none), or false when `gbk_name` is not a text file's name.
bool ParseTextFileName(std::string_view gbk_name, std::string& stamp, int& number);

/// Stores `utf8` as a new text file in `directory` (ending in a separator) named for
/// `arrival`. The name used, or "" on failure. Thread safe.
std::string StoreText(std::string_view utf8, const std::string& directory, const std::tm& arrival);

struct StoredText {
  std::string name;   // GBK file name
  std::string stamp;  // "20261213-161200"
  std::string utf8;   // the text, without the byte-order mark, cut to kShownTextBytes
  bool cut = false;   // the file holds more than `utf8`
};

/// The most bytes of one text the newest-texts list carries; the file holds the rest.
constexpr std::size_t kShownTextBytes = 64 * 1024;

/// The newest `count` texts in `directory` (ending in a separator), newest first.
std::vector<StoredText> NewestTexts(const std::string& directory, std::size_t count);

}  // namespace texts
