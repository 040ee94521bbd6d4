/*
 * Builds the newest-texts JSON by hand, escaping each string with JsonEscape. Names are converted
 * from GBK first, so the whole body is UTF-8.
 */
#include "texts/texts_json.hpp"

#include <cstdio>
#include <string>

#include "platform/encoding.hpp"

namespace texts {
namespace {

// "20261213-161200" -> "2026-12-13 16:12:00"
std::string TimeText(const std::string& stamp) {
  // A stamp of any other length is passed through unchanged.
  if (stamp.size() != 15) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
         stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

}  // namespace

std::string JsonEscape(std::string_view utf8) {
  std::string escaped;
  escaped.reserve(utf8.size() + 16);
  for (char c : utf8) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof(code), "\\u%04x", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string TextsJson(const std::vector<StoredText>& texts) {
  std::string json = "{\"max_bytes\":" + std::to_string(kMaxTextBytes) + ",\"texts\":[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const StoredText& text = texts[i];
    // A comma goes only before the second and later items, so an empty list gives "texts":[].
    if (i > 0) json += ',';
    json += "{\"name\":\"" + JsonEscape(platform::GbkToUtf8(text.name)) + "\",\"time\":\"" +
            JsonEscape(TimeText(text.stamp)) + "\",\"text\":\"" + JsonEscape(text.utf8) +
            "\",\"cut\":" + (text.cut ? "true" : "false") + "}";
  }
  return json + "]}";
}

}  // namespace texts
