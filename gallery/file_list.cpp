/*
 * Builds the gallery's file list from the download folder, renders it as JSON, and filters it by a
 * ZIP request's query. Sizes and times come from one folder listing where possible, with a
 * per-file lookup as fallback. The JSON output converts GBK names to UTF-8 before escaping, and
 * selection only ever returns entries of the given list, in its order.
 */
#include "gallery/file_list.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "support/encoding.hpp"
#include "support/file_system.hpp"
#include "transfer/download_routes.hpp"

namespace gallery {
namespace {

void AppendJsonString(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::vector<GalleryFile> ListGalleryFiles() {
  const std::string directory = support::DownloadDirectory();
  // Sizes and times the folder's own listing gives (Windows), so that thousands of files
  // are not opened one by one; the rest, links among them, are looked at singly.
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(directory, entries);
  std::unordered_map<std::string, platform::FileStatus> known;
  for (const platform::DirectoryEntry& entry : entries) {
    // Entries that are not plain files or that report a negative size are left for the single
    // lookup below.
    if (entry.is_file && entry.size >= 0) known[entry.name] = {entry.size, entry.modified};
  }
  std::vector<GalleryFile> files;
  for (std::string& name : transfer::ListDownloadFolder()) {
    GalleryFile file{std::move(name), {}};
    const auto it = known.find(file.name);
    if (it != known.end()) {
      file.status = it->second;
    } else if (!platform::FileStatusAt(directory + file.name, file.status)) {
      continue;
    }
    files.push_back(std::move(file));
  }
  return files;
}

std::string GalleryListJson(const std::vector<GalleryFile>& files) {
  std::string out = "{\"files\":[";
  bool first = true;
  for (const GalleryFile& file : files) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    AppendJsonString(out, support::GbkToUtf8(file.name));
    out += ",\"size\":" + std::to_string(file.status.size);
    out += ",\"time\":" + std::to_string(file.status.modified) + "}";
  }
  out += "]}";
  return out;
}

std::vector<GalleryFile> SelectFiles(std::string_view query, const std::vector<GalleryFile>& files) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  std::set<std::string> picked, left_out;
  bool picking = false;  // an "f=" field, even one naming nothing, narrows the choice
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view field = query.substr(0, end);
    query.remove_prefix(end == query.size() ? end : end + 1);
    // Only single-letter keys count; a field like ff=a, or one with no =, is skipped.
    if (field.size() < 2 || field[1] != '=') continue;
    // Set before the empty-name check, so f= alone picks nothing at all.
    picking = picking || field[0] == 'f';
    std::string name = support::UrlDecode(field.substr(2), true);
    if (name.empty()) continue;
    if (field[0] == 'f') picked.insert(std::move(name));
    if (field[0] == 'x') left_out.insert(std::move(name));
  }
  std::vector<GalleryFile> chosen;
  for (const GalleryFile& file : files) {
    if (picking && picked.count(file.name) == 0) continue;
    // Exclusion wins: f=a&x=a selects nothing.
    if (left_out.count(file.name) != 0) continue;
    chosen.push_back(file);
  }
  return chosen;
}

}  // namespace gallery
