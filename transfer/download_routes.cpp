#include "transfer/download_routes.hpp"

#include <vector>

#include "http/pages.hpp"
#include "http/listing_page.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/encoding.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "support/safe_name.hpp"
#include "support/search_files.hpp"
#include "support/shared_state.hpp"
#include "support/text_search.hpp"

namespace transfer {
namespace {

using server::RouteOutcome;

std::vector<std::string> ListDownloadFolder() {
  std::vector<std::string> names;
  support::SearchFiles(support::DownloadDirectory(), "*.*", names, false, true, false);
  return names;
}

void SendNotFound(const server::Request& request) {
  http::SendPage(request, http::NotFoundText());
}

// Gated routes answer the password page instead of their own answer.
bool Gated(const server::Request& request) {
  if (!http::GateRefuses(request)) return false;
  http::SendPasswordPage(request);
  return true;
}

// The file a download or delete request names: false (after the not-found answer) when the
// name is refused or no such file lies in the folder.
bool FindRequestedFile(const server::Request& request, std::string_view route_text,
                       std::string& name, std::string& path) {
  name = RequestedName(request.text, route_text);
  path = support::DownloadDirectory() + name;
  if (!name.empty() && support::FileExists(path)) return true;
  SendNotFound(request);
  return false;
}

}  // namespace

std::string RequestedName(std::string_view packet_text, std::string_view route_text) {
  std::string name =
      support::UrlDecode(support::TextBetween(packet_text, route_text, " HTTP/1.1"), true);
  return support::IsSafeFileName(name) ? name : std::string();
}

RouteOutcome ListingRoute(const server::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  http::SendPage(request, http::BuildListingPage(ListDownloadFolder(), http::kListingRowEnd));
  support::Shared.responded_flag = 1;
  return RouteOutcome::kAnswered;
}

RouteOutcome DownloadRoute(const server::Request& request) {
  std::string name, path;
  if (Gated(request) || !FindRequestedFile(request, "GET /download/", name, path))
    return RouteOutcome::kAnswered;
  std::string address = server::LocalAddressOf(request.server, request.id);
  support::AppendLog(address + "正在下载" + name + "\r\n");
  auto finished = [address, name] { support::AppendLog(address + "下载完毕" + name + "\r\n"); };
  // Streamed in pieces: memory does not grow with the file. The length is the opened file's:
  // an upload may replace the name at any moment.
  if (!request.server.SendFileAndClose(request.id, http::BuildResponseHead, path, finished)) {
    // It cannot be opened (a socket, or no descriptor left): an empty body, never silence.
    http::SendToConnection(request.server, request.id, http::BuildResponse(""), finished);
  }
  return RouteOutcome::kAnswered;
}

RouteOutcome DeleteOneRoute(const server::Request& request) {
  std::string name, path;
  if (Gated(request) || !FindRequestedFile(request, "GET /shanchu/", name, path))
    return RouteOutcome::kAnswered;
  support::RemoveFile(path);
  http::SendPage(request, http::BuildListingPage(ListDownloadFolder(), http::kDeleteRowEnd));
  support::Shared.responded_flag = 1;
  support::AppendLog(server::LocalAddressOf(request.server, request.id) + "删除了" + name + "\r\n");
  return RouteOutcome::kAnswered;
}

RouteOutcome DeleteAllRoute(const server::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  std::string address = server::LocalAddressOf(request.server, request.id);
  std::string directory = support::DownloadDirectory();
  for (const std::string& name : ListDownloadFolder()) {
    support::RemoveFile(directory + name);
    support::AppendLog(address + "删除了" + name + "\r\n");
  }
  support::Shared.responded_flag = 1;
  http::SendPage(request, http::EmptiedListingPage());
  return RouteOutcome::kAnswered;
}

RouteOutcome MovePageRoute(const server::Request& request) {
  http::SendPage(request, http::WaitingPage());
  support::Shared.responded_flag = 1;
  support::AppendLog("正在搬运文件.....\r\n");
  return RouteOutcome::kAnswered;
}

}  // namespace transfer
