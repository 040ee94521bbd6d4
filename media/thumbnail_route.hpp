#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace media {

constexpr std::string_view kThumbnailRouteText = "GET /suolvetu/";

/// GET /suolvetu/NAME[?v=SIZE-MTIME]: the JPEG thumbnail of the image NAME of download/
/// (named as in its download link), from the cache or made on the thumbnail threads; the
/// not-found text for anything else. Runs on a worker thread and returns at once; the
/// answer may follow from a thumbnail thread.
http::RouteOutcome ThumbnailRoute(const http::Request& request);

/// What the request line names: the still-encoded name, and the "v" the page added ("" when
/// none). Only a last "?v=" followed by digits and one "-" counts as the query, so a name
/// that holds "?" still works.
struct ThumbnailTarget {
  std::string_view encoded_name;
  std::string_view version;
};
ThumbnailTarget ParseThumbnailTarget(std::string_view packet_text);

/// The version text the page adds for a file of `size` bytes written at `modified`.
std::string ThumbnailVersion(std::int64_t size, std::int64_t modified);

/// Starts the thumbnail threads (once) and sweeps the cache; at program start.
void StartThumbnails();

}  // namespace media
