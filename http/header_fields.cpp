/*
 * Parses header blocks in place, copying only quoted parameter values. HeaderValue and
 * HeaderValues walk the block line by line up to the first empty line. HeaderParameter scans the
 * parameters after a value's first semicolon. Names are compared with EqualsIgnoreCase, and
 * surrounding spaces and tabs are trimmed.
 */
#include "http/header_fields.hpp"

#include <utility>

#include "support/gbk_chars.hpp"

namespace http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}


// Reads a quoted string starting after its opening quote; false when it never closes.
bool ReadQuoted(std::string_view s, size_t& i, std::string& out) {
  for (; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return true;
    }
    // A backslash takes the next character as is. A backslash as the last character is kept
    // literally, and the string then reports unclosed.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return false;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (support::FoldAscii(a[i]) != support::FoldAscii(b[i])) return false;
  }
  return true;
}

bool HeaderValue(std::string_view head, std::string_view name, std::string_view& value) {
  while (!head.empty()) {
    size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;  // end of the header block
    size_t colon = line.find(':');
    // Lines without a colon are skipped; the first matching line wins, so later repeats of a
    // header are ignored.
    if (colon != std::string_view::npos && EqualsIgnoreCase(Trim(line.substr(0, colon)), name)) {
      value = Trim(line.substr(colon + 1));
      return true;
    }
  }
  return false;
}

void HeaderValues(std::string_view head, const std::string_view* names,
                  std::optional<std::string_view>* values, std::size_t count) {
  while (!head.empty()) {
    size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;  // end of the header block
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    for (std::size_t i = 0; i < count; ++i) {
      // Slots that already hold a value are skipped, so callers must start every slot as
      // std::nullopt. Each line fills at most one slot, so a name listed twice takes the first and
      // second matching lines in turn.
      if (!values[i] && EqualsIgnoreCase(name, names[i])) {
        values[i] = Trim(line.substr(colon + 1));
        break;
      }
    }
  }
}

std::string_view MediaType(std::string_view value) {
  // With no semicolon, find returns npos and the whole value is trimmed; "text/plain" and
  // "text/plain; charset=GBK" both give "text/plain".
  return Trim(value.substr(0, value.find(';')));
}

bool HeaderParameter(std::string_view value, std::string_view name, std::string& parameter) {
  // Starts at the first semicolon so the media type is never read as a parameter; with none, i is
  // npos and the result is false.
  size_t i = value.find(';');
  while (i < value.size()) {
    while (i < value.size() && (IsBlank(value[i]) || value[i] == ';')) ++i;
    size_t name_end = value.find_first_of("=;", i);
    if (name_end == std::string_view::npos || value[name_end] == ';') {
      i = name_end;  // a parameter without a value
      continue;
    }
    bool wanted = EqualsIgnoreCase(Trim(value.substr(i, name_end - i)), name);
    i = name_end + 1;
    while (i < value.size() && IsBlank(value[i])) ++i;
    std::string text;
    if (i < value.size() && value[i] == '"') {
      // Every parameter's value is parsed, wanted or not, so an unclosed quote in an earlier
      // parameter also returns false.
      if (!ReadQuoted(value, ++i, text)) return false;
    } else {
      size_t end = i;
      while (end < value.size() && value[end] != ';' && !IsBlank(value[end])) ++end;
      text.assign(value.substr(i, end - i));
      i = end;
    }
    if (wanted) {
      parameter = std::move(text);
      return true;
    }
  }
  return false;
}

}  // namespace http
