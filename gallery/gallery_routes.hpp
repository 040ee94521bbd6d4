#pragma once
#include <string_view>

#include "http/request.hpp"

namespace gallery {

// The route texts, as the route table matches them.
constexpr std::string_view kGalleryPageRouteText = "GET /xiangce HTTP/1.1";
constexpr std::string_view kGalleryListRouteText = "GET /xiangce/liebiao";
constexpr std::string_view kZipRouteText = "GET /dabao";

// The gallery: its page, its file list (JSON), and one streamed ZIP of the download folder
// or of the files a query names. Behind the password gate like the listing; they change
// nothing. Run on worker threads, take no lock.
http::RouteOutcome GalleryPageRoute(const http::Request& request);
http::RouteOutcome GalleryListRoute(const http::Request& request);
http::RouteOutcome ZipRoute(const http::Request& request);

}  // namespace gallery
