#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace gallery {

/// One file the gallery shows and a ZIP may hold.
struct GalleryFile {
  std::string name;  // GBK, as the listing shows it
  platform::FileStatus status;
};

/// The listing's files (the same search: plain files and links to them, names a download can
/// reach, hidden folders never), each with its size and time; sorted by GBK bytes. A file
/// gone between the search and its look is left out.
std::vector<GalleryFile> ListGalleryFiles();

/// The list as UTF-8 JSON: {"files":[{"name":"...","size":N,"time":SECONDS},...]}, names
/// converted from GBK, every quote, backslash and control character escaped.
std::string GalleryListJson(const std::vector<GalleryFile>& files);

/// The files a ZIP request's query picks, in the list's order: every file for an empty
/// query; with "f=NAME" fields only those; with "x=NAME" fields all but those. NAME is
/// percent-encoded UTF-8 as in the listing's links. Names not in `files` pick nothing, so no
/// request reaches past the folder. Other fields are ignored.
std::vector<GalleryFile> SelectFiles(std::string_view query, const std::vector<GalleryFile>& files);

}  // namespace gallery
