#pragma once
#include <cstdint>
#include <string_view>

#include "http/request.hpp"

// The speed test: a page that times bytes from the phone to the PC and back, made and
// dropped in memory, never touching the disk. Each way is bounded in size and time, and
// one address runs one test at a time.

namespace speedtest {

constexpr std::string_view kSpeedPageRouteText = "GET /cesu HTTP/1.1";
constexpr std::string_view kSpeedUploadRouteText = "POST /cesu/shangchuan";
constexpr std::string_view kSpeedDownloadRouteText = "GET /cesu/xiazai?size=";
constexpr std::string_view kSpeedRecordRouteText = "GET /cesu/jilu";

/// The most one test moves each way, and the longest it may take before it is closed.
constexpr std::int64_t kMaxTestBytes = 256LL * 1024 * 1024;
constexpr unsigned kMaxTestMs = 10000;
/// Room on top of kMaxTestMs for the answer and the connection's start.
constexpr unsigned kTestGraceMs = 3000;

/// The page.
http::RouteOutcome SpeedPageRoute(const http::Request& request);
/// Counts and drops a body of at most kMaxTestBytes (announced by Content-Length), then
/// answers `{"bytes":N,"ms":T}`: the bytes after the first read and the time they took.
http::RouteOutcome SpeedUploadRoute(const http::Request& request);
/// `size=N` bytes (at most kMaxTestBytes) from one block in memory.
http::RouteOutcome SpeedDownloadRoute(const http::Request& request);
/// This address's last real upload: `{"last_upload":{"bytes":N,"ms":T}}` or null.
http::RouteOutcome SpeedRecordRoute(const http::Request& request);

/// Later body bytes of a speed test upload. Worker threads.
void ReceiveSpeedData(net::TcpServer& server, net::ConnectionId id, std::string_view data);
/// The connection of a speed test upload went away.
void EndSpeedUpload(net::ConnectionId id);

}  // namespace speedtest
