// Checks the upload query helpers for bounds and consistency on arbitrary request texts.
//   byte 0: start and count; the rest is a request text and a field name, split at the
//   last 0xFF byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/upload_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // One number from -16 to 239 serves as the 1-based start of FindBytes and the count of BytesLeft
  // and BytesRight.
  const long long number = static_cast<long long>(data[0]) - 16;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // With no 0xFF the whole rest is the text and the name is empty.
  std::size_t cut = rest.rfind('\xFF');
  const std::string text(rest.substr(0, cut));
  const std::string name(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));

  long long at = transfer::FindBytes(text, name, number);
  std::size_t from = number < 1 ? 0 : static_cast<std::size_t>(number - 1);
  // An empty name or a start past the end must give -1; number 3 searches from offset 2, and a hit
  // at offset 5 must come back as 6.
  std::size_t reference = name.empty() || from > text.size() ? std::string::npos : text.find(name, from);
  if (at != (reference == std::string::npos ? -1 : static_cast<long long>(reference) + 1)) std::abort();

  std::string left = transfer::BytesLeft(text, number);
  std::string right = transfer::BytesRight(text, number);
  // The count is clamped to the text: number -4 asks for empty pieces, and 200 on a 10-byte text
  // asks for the whole text.
  std::size_t count = number < 1 ? 0 : std::min<std::size_t>(number, text.size());
  if (left != text.substr(0, count) || right != text.substr(text.size() - count)) std::abort();

  std::string query = transfer::RequestQueryOf(text);
  // The query must be a piece of the text and the field a piece of the query.
  if (!query.empty() && text.find(query) == std::string::npos) std::abort();
  std::string field = transfer::QueryFieldOf(text, name);
  if (!field.empty() && query.find(field) == std::string::npos) std::abort();
  std::string after = transfer::TextAfterLast(text, name);
  // What follows the last name must be a suffix of the text.
  if (after.size() > text.size() || text.compare(text.size() - after.size(), after.size(), after) != 0) {
    std::abort();
  }
  return 0;
}
