#pragma once
#include <cstdint>
#include <string>

// Made thumbnails are kept in download/.thumbs/, one file per state of a file of download/
// (its name, size and time), so a file that changes gets a new one. The folder is never
// listed (it is a folder), no route names a file in it, delete-all leaves it alone, and a
// sweep removes what no file in its present state would use.

namespace media {

/// download/.thumbs/ with its trailing separator.
std::string ThumbnailFolder();
/// The cache file of the file `name` of download/ at `size` bytes, written at `modified`.
std::string ThumbnailCachePath(const std::string& name, std::int64_t size, std::int64_t modified);
/// Keeps `jpeg` as the cache file at `path`; "" keeps an empty file, which says the file is
/// no readable image. Written beside the name and renamed over it: a reader never sees half.
bool StoreThumbnail(const std::string& path, const std::string& jpeg);
/// Removes every cache file that no file of download/, as it is now, would use.
void SweepThumbnails();
/// SweepThumbnails, when the last one is more than ten minutes old: a file deleted from the
/// listing takes its thumbnail with it soon after, without a sweep per request.
void SweepThumbnailsNowAndThen();

}  // namespace media
