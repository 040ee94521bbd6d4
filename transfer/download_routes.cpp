#include "transfer/download_routes.hpp"

#include <algorithm>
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
#include "transfer/byte_range.hpp"
#include "transfer/download_delete.hpp"

namespace transfer {
namespace {

using http::RouteOutcome;

void SendNotFound(const http::Request& request) {
  http::SendPage(request, http::NotFoundText());
}

// " (字节 first-last)": the log line of a download that asks for part of the file.
std::string RangeNote(const ByteRange& range) {
  return " (字节 " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.length - 1) + ")";
}

// Gated routes answer the password page instead of their own answer.
bool Gated(const http::Request& request) {
  if (!http::GateRefuses(request)) return false;
  http::SendPasswordPage(request);
  return true;
}

// The file a download or delete request names: false (after the not-found answer) when the
// name is refused or no plain file (or link to one) of that name lies in the folder.
bool FindRequestedFile(const http::Request& request, std::string_view route_text,
                       std::string& name, std::string& path) {
  name = RequestedName(request.text, route_text);
  path = support::DownloadDirectory() + name;
  if (!name.empty() && support::IsPlainFile(path)) return true;
  SendNotFound(request);
  return false;
}

}  // namespace

// Only names its links can reach: a plain file whose name the request check accepts.
std::vector<std::string> ListDownloadFolder() {
  std::vector<std::string> names;
  support::SearchFiles(support::DownloadDirectory(), support::kEveryFile, names,
                       support::kNamesOnly, support::kSorted, support::kThisFolderOnly);
  auto unreachable = [](const std::string& name) { return !support::IsSafeFileName(name); };
  names.erase(std::remove_if(names.begin(), names.end(), unreachable), names.end());
  return names;
}

std::string RequestedName(std::string_view packet_text, std::string_view route_text) {
  return DecodedFileName(support::TextBetween(packet_text, route_text, " HTTP/1.1"));
}

std::string DecodedFileName(std::string_view encoded) {
  std::string name = support::UrlDecode(encoded, true);
  return support::IsSafeFileName(name) ? name : std::string();
}

RouteOutcome ListingRoute(const http::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  http::SendPage(request, http::BuildListingPage(ListDownloadFolder(), http::kListingRowEnd));
  support::Shared.responded_flag = 1;
  return RouteOutcome::kAnswered;
}

RouteOutcome DownloadRoute(const http::Request& request) {
  std::string name, path;
  if (Gated(request) || !FindRequestedFile(request, kDownloadRouteText, name, path))
    return RouteOutcome::kAnswered;
  std::string address = http::LocalAddressOf(request.server, request.id);
  auto finished = [address, name] { support::AppendLog(address + "下载完毕" + name + "\r\n"); };
  bool logged = false;
  // The part and its head come from the size of the file as opened: an upload may replace
  // the name at any moment. One satisfiable range gets those bytes with 206; anything else
  // the whole file as before.
  auto part_for = [&](std::int64_t size) {
    ByteRange range{0, size};
    const bool partial = RequestedRange(request.head, size, range);
    std::string status, extra(http::kFileAnswerHeaders);
    if (partial) {
      status = "206";
      extra += ContentRangeLine(range, size);
    }
    support::AppendLog(address + "正在下载" + name + (partial ? RangeNote(range) : "") + "\r\n");
    logged = true;
    return net::TcpServer::FilePart{http::BuildResponseHead(range.length, status, extra),
                                       range.first, range.length};
  };
  // Streamed in pieces: memory does not grow with the file.
  if (!request.server.SendFileAndClose(request.id, part_for, path, finished)) {
    if (!logged) support::AppendLog(address + "正在下载" + name + "\r\n");
    // It cannot be opened (no descriptor left, or swapped for a FIFO since the check): an
    // empty body, never silence.
    http::SendToConnection(request.server, request.id,
                           http::BuildResponse("", "", http::kFileAnswerHeaders), finished);
  }
  return RouteOutcome::kAnswered;
}

RouteOutcome DeleteOneRoute(const http::Request& request) {
  std::string name, path;
  if (Gated(request) || !FindRequestedFile(request, kDeleteOneRouteText, name, path))
    return RouteOutcome::kAnswered;
  std::string where = DeleteDownloadFile(path);
  http::SendPage(request, http::BuildListingPage(ListDownloadFolder(), http::kDeleteRowEnd));
  support::Shared.responded_flag = 1;
  support::AppendLog(http::LocalAddressOf(request.server, request.id) + "删除了" + name + "\r\n" +
                     where);
  return RouteOutcome::kAnswered;
}

RouteOutcome DeleteAllRoute(const http::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  std::string address = http::LocalAddressOf(request.server, request.id);
  std::string directory = support::DownloadDirectory();
  for (const std::string& name : ListDownloadFolder()) {
    std::string where = DeleteDownloadFile(directory + name);
    support::AppendLog(address + "删除了" + name + "\r\n" + where);
  }
  support::Shared.responded_flag = 1;
  http::SendPage(request, http::EmptiedListingPage());
  return RouteOutcome::kAnswered;
}

RouteOutcome MovePageRoute(const http::Request& request) {
  http::SendPage(request, http::WaitingPage());
  support::Shared.responded_flag = 1;
  support::AppendLog("正在搬运文件.....\r\n");
  return RouteOutcome::kAnswered;
}

}  // namespace transfer
