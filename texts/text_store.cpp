/*
 * Keeps texts as byte-order-marked files in a directory and lists the newest back. TextFileName
 * builds a name from the arrival time. ParseTextFileName reads back its stamp and optional " (N)",
 * which give NewestTexts its order. StoreText writes to a staging path first, then places the file
 * under its final name.
 */
#include "texts/text_store.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/staging.hpp"
#include "texts/text_content.hpp"

namespace texts {
namespace {

constexpr std::string_view kPrefix = "文字-";  // GBK, as every literal
constexpr std::string_view kSuffix = ".txt";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// " (N)" at the end of `base`, N from 2 on; sets `number` and trims it off.
bool TakeNumber(std::string_view& base, int& number) {
  // Without a closing parenthesis there is no number: `base` is unchanged and `number` keeps the
  // caller's value.
  if (base.size() < 4 || base.back() != ')') return true;
  const std::size_t open = base.rfind(" (");
  if (open == std::string_view::npos) return false;
  // For "20261213-161200 (2)", open is 15, so the digits run from 17 up to the ")", giving "2".
  // The base becomes the first 15 characters. The four-digit limit keeps stoi in range, and a
  // leading zero or "(1)" is refused.
  const std::string_view digits = base.substr(open + 2, base.size() - open - 3);
  if (!AllDigits(digits) || digits.size() > 4 || digits.front() == '0') return false;
  number = std::stoi(std::string(digits));
  base = base.substr(0, open);
  return number >= 2;
}

bool Newer(const StoredText& a, int number_a, const StoredText& b, int number_b) {
  // Stamps are fixed-width digits, so string order is time order. On equal stamps the higher
  // number sorts first: " (3)", then " (2)", then the unnumbered name.
  if (a.stamp != b.stamp) return a.stamp > b.stamp;
  return number_a > number_b;
}

}  // namespace

std::string TextFileName(const std::tm& arrival) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d", arrival.tm_year + 1900,
                arrival.tm_mon + 1, arrival.tm_mday, arrival.tm_hour, arrival.tm_min, arrival.tm_sec);
  return std::string(kPrefix) + stamp + std::string(kSuffix);
}

bool ParseTextFileName(std::string_view gbk_name, std::string& stamp, int& number) {
  number = 1;
  if (gbk_name.size() < kPrefix.size() + kSuffix.size() || gbk_name.substr(0, kPrefix.size()) != kPrefix ||
      gbk_name.substr(gbk_name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  std::string_view base = gbk_name.substr(kPrefix.size(), gbk_name.size() - kPrefix.size() - kSuffix.size());
  if (!TakeNumber(base, number)) return false;
  // Only the shape of eight digits, a dash and six digits is checked, not whether the date is
  // real.
  if (base.size() != 15 || base[8] != '-' || !AllDigits(base.substr(0, 8)) || !AllDigits(base.substr(9)))
    return false;
  stamp = std::string(base);
  return true;
}

std::string StoreText(std::string_view utf8, const std::string& directory, const std::tm& arrival) {
  const std::string staged = support::NewStagingPath(directory);
  if (staged.empty()) return {};
  std::string bytes(kByteOrderMark);
  bytes += utf8;
  if (!support::WriteWholeFile(staged, bytes)) {
    // On a failed write, the staging file is removed so no partial file is left behind.
    support::RemoveFile(staged);
    return {};
  }
  return support::PlaceStagedFile(staged, directory, TextFileName(arrival));
}

std::vector<StoredText> NewestTexts(const std::string& directory, std::size_t count) {
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(directory, entries);
  std::vector<std::pair<StoredText, int>> found;
  for (platform::DirectoryEntry& entry : entries) {
    StoredText text;
    int number = 1;
    if (!entry.is_file || !ParseTextFileName(entry.name, text.stamp, number)) continue;
    text.name = std::move(entry.name);
    found.emplace_back(std::move(text), number);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return Newer(a.first, a.second, b.first, b.second);
  });
  if (found.size() > count) found.resize(count);
  std::vector<StoredText> newest;
  for (auto& item : found) {
    StoredText& text = item.first;
    // A file far larger than any text (a renamed video) is listed without its bytes.
    const std::int64_t size = support::FileSizeOf(directory + text.name);
    std::string bytes;
    if (size >= 0 && static_cast<std::size_t>(size) <= kMaxTextBytes + kByteOrderMark.size())
      bytes = support::ReadWholeFile(directory + text.name);
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) bytes.erase(0, kByteOrderMark.size());
    text.cut = size > 0 && bytes.size() > kShownTextBytes;
    // CutUtf8 keeps whole characters and ValidUtf8 replaces bad bytes from edited files, so `utf8`
    // is always well-formed.
    text.utf8 = ValidUtf8(CutUtf8(bytes, kShownTextBytes));
    if (size > static_cast<std::int64_t>(kMaxTextBytes + kByteOrderMark.size())) text.cut = true;
    newest.push_back(std::move(text));
  }
  return newest;
}

}  // namespace texts
