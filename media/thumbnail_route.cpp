#include "media/thumbnail_route.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "media/thumbnail.hpp"
#include "media/thumbnail_cache.hpp"
#include "media/thumbnail_queue.hpp"
#include "platform/files.hpp"
#include "support/file_system.hpp"
#include "support/text_search.hpp"
#include "transfer/download_routes.hpp"

namespace media {
namespace {

// Distinct files waiting at once: a browser asks six at a time, so this is many phones.
constexpr std::size_t kMaxWaitingFiles = 512;

// A URL with the file's present version names one picture for ever; one without may show
// a newer file later, so the browser keeps it only a while.
constexpr std::string_view kForeverCache = "Cache-Control: private, max-age=31536000, immutable\r\n";
constexpr std::string_view kBriefCache = "Cache-Control: private, max-age=300\r\n";
constexpr std::string_view kBusyHeaders = "Retry-After: 2\r\nCache-Control: no-store\r\n";

ThumbnailQueue& Queue() {
  static ThumbnailQueue* queue = new ThumbnailQueue;  // lives until the process ends
  static std::once_flag started;
  std::call_once(started, [] {
    // One a core: at the lowest priority they take only time nothing else wants, and the
    // first screen of a gallery needs every core that is idle.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    queue->Start(std::min(cores, 4u), kMaxWaitingFiles);
  });
  return *queue;
}

std::string AnswerHeaders(bool forever) {
  std::string extra = "Content-Type: image/jpeg\r\n";
  extra += http::kFileAnswerHeaders;
  extra += forever ? kForeverCache : kBriefCache;
  return extra;
}

void SendNotFound(net::TcpServer& server, net::ConnectionId id) {
  http::SendToConnection(server, id, http::BuildResponse(http::NotFoundText()));
}

void SendJpeg(net::TcpServer& server, net::ConnectionId id, const std::string& jpeg, bool forever) {
  if (jpeg.empty()) return SendNotFound(server, id);
  http::SendToConnection(server, id, http::BuildResponse(jpeg, "", AnswerHeaders(forever)));
}

// Streams the cached file; false, with nothing sent, when there is none to send.
bool SendCached(const http::Request& request, const std::string& cache, bool forever) {
  const std::int64_t size = platform::FileSizeAt(cache);
  if (size < 0) return false;
  if (size == 0) {  // made before: the file is no readable image
    SendNotFound(request.server, request.id);
    return true;
  }
  auto part_for = [forever](std::int64_t length) {
    return net::TcpServer::FilePart{http::BuildResponseHead(length, "", AnswerHeaders(forever)),
                                       0, length};
  };
  return request.server.SendFileAndClose(request.id, part_for, cache);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ThumbnailTarget ParseThumbnailTarget(std::string_view packet_text) {
  std::string_view line = packet_text.substr(0, packet_text.find("\r\n"));
  const std::size_t start = line.find(kThumbnailRouteText);
  const std::size_t end = line.rfind(" HTTP/1.1");
  if (start == std::string_view::npos || end == std::string_view::npos ||
      end < start + kThumbnailRouteText.size())
    return {};
  std::string_view target = line.substr(start + kThumbnailRouteText.size(),
                                        end - start - kThumbnailRouteText.size());
  const std::size_t query = target.rfind("?v=");
  if (query != std::string_view::npos) {
    const std::string_view version = target.substr(query + 3);
    const std::size_t dash = version.find('-');
    if (dash != std::string_view::npos && AllDigits(version.substr(0, dash)) &&
        AllDigits(version.substr(dash + 1)))
      return {target.substr(0, query), version};
  }
  return {target, {}};
}

std::string ThumbnailVersion(std::int64_t size, std::int64_t modified) {
  return std::to_string(size) + "-" + std::to_string(modified);
}

http::RouteOutcome ThumbnailRoute(const http::Request& request) {
  if (http::GateRefuses(request)) {
    http::SendPasswordPage(request);
    return http::RouteOutcome::kAnswered;
  }
  const ThumbnailTarget target = ParseThumbnailTarget(request.text);
  const std::string name = transfer::DecodedFileName(target.encoded_name);
  const std::string path = support::DownloadDirectory() + name;
  if (name.empty() || !support::IsPlainFile(path)) {
    SendNotFound(request.server, request.id);
    return http::RouteOutcome::kAnswered;
  }
  const std::int64_t size = platform::FileSizeAt(path);
  const std::int64_t modified = platform::ModifiedTimeAt(path);
  const bool forever = target.version == ThumbnailVersion(size, modified);
  const std::string cache = ThumbnailCachePath(name, size, modified);
  if (SendCached(request, cache, forever)) return http::RouteOutcome::kAnswered;

  net::TcpServer* server = &request.server;  // lives until the process ends
  const net::ConnectionId id = request.id;
  auto make = [path, cache] {
    std::string jpeg = MakeThumbnail(path);
    StoreThumbnail(cache, jpeg);
    SweepThumbnailsNowAndThen();
    return jpeg;
  };
  ThumbnailQueue::Waiter waiter;
  waiter.still_waiting = [server, id] { return !http::RemoteAddressOf(*server, id).empty(); };
  waiter.answer = [server, id, forever](const std::string& jpeg) { SendJpeg(*server, id, jpeg, forever); };
  if (!Queue().Request(cache, make, std::move(waiter)))
    http::SendToConnection(request.server, request.id,
                           http::BuildResponse("", "503", kBusyHeaders));
  return http::RouteOutcome::kAnswered;
}

void StartThumbnails() {
  Queue();
  SweepThumbnails();
}

}  // namespace media
