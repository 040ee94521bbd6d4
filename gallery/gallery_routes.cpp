/*
 * Serves the gallery's page, its file list as JSON, and a ZIP of chosen files from the download
 * directory, each behind the password gate. The ZIP route builds one ZipMember per chosen file and
 * hands the members to a ZipLayout, which fixes every offset and the total length. It wraps that
 * layout, with the files' paths, in a ZipStream that the server drains into the connection before
 * closing it. Because the length is known before any file is read, the response carries an exact
 * Content-Length and the files are only read while sending.
 */
#include "gallery/gallery_routes.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "gallery/file_list.hpp"
#include "gallery/zip_layout.hpp"
#include "gallery/zip_stream.hpp"
#include "http/embedded_pages.hpp"
#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "platform/clock.hpp"
#include "support/encoding.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"
#include "support/text_search.hpp"

namespace gallery {
namespace {

using http::RouteOutcome;

// True when the gate refuses this request; the password page has then already been sent, so
// callers only return kAnswered.
bool Gated(const http::Request& request) {
  if (!http::GateRefuses(request)) return false;
  http::SendPasswordPage(request);
  return true;
}

// The name goes from GBK to UTF-8 because the layout flags every name as UTF-8. The size and time
// come from the listing's status, so the archive announces the size seen at listing time.
ZipMember MemberOf(const GalleryFile& file) {
  ZipMember member;
  member.name = support::GbkToUtf8(file.name);
  member.size = static_cast<std::uint64_t>(file.status.size);
  const std::tm local = platform::LocalTimeOf(file.status.modified);
  DosTimeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              local.tm_sec, member.dos_time, member.dos_date);
  return member;
}

// "download-20261213-174500.zip": ASCII, so every browser keeps it as given.
std::string ZipFileName() {
  const std::tm now = platform::LocalTimeNow();
  return "download-" + std::to_string(now.tm_year + 1900) + http::TwoDigits(now.tm_mon + 1) +
         http::TwoDigits(now.tm_mday) + "-" + http::TwoDigits(now.tm_hour) +
         http::TwoDigits(now.tm_min) + http::TwoDigits(now.tm_sec) + ".zip";
}

}  // namespace

RouteOutcome GalleryPageRoute(const http::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  http::SendPage(request, http::EmbeddedPage("gallery.html"));
  support::Shared.responded_flag = 1;
  return RouteOutcome::kAnswered;
}

RouteOutcome GalleryListRoute(const http::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  const std::string json = GalleryListJson(ListGalleryFiles());
  http::SendToConnection(
      request.server, request.id,
      http::BuildResponse(json, "",
                          "Content-Type: application/json; charset=utf-8\r\n"
                          "Cache-Control: no-cache\r\n"));
  support::Shared.responded_flag = 1;
  return RouteOutcome::kAnswered;
}

RouteOutcome ZipRoute(const http::Request& request) {
  if (Gated(request)) return RouteOutcome::kAnswered;
  // The request-line tail after the route text is either empty or starts with '?', and goes to
  // SelectFiles. Any other tail, such as "/x", chooses nothing and gets the not-found text. An
  // empty query that selects nothing still streams: a ZIP with no members is just its 22-byte end
  // record.
  const std::string query = support::TextBetween(request.text, kZipRouteText, " HTTP/1.1");
  const bool whole_folder = query.empty();
  std::vector<GalleryFile> chosen;
  if (whole_folder || query.front() == '?') chosen = SelectFiles(query, ListGalleryFiles());
  if (chosen.empty() && !whole_folder) {
    http::SendPage(request, http::NotFoundText());
    return RouteOutcome::kAnswered;
  }
  const std::string directory = support::DownloadDirectory();
  std::vector<ZipMember> members;
  std::vector<std::string> paths, names;
  for (const GalleryFile& file : chosen) {
    members.push_back(MemberOf(file));
    // Paths join the download directory with the GBK name, and names keep GBK for the notes; the
    // three vectors stay index-aligned with the layout's members.
    paths.push_back(directory + file.name);
    names.push_back(file.name);
  }
  const std::string address = http::LocalAddressOf(request.server, request.id);
  const std::size_t count = names.size();
  // Captures address by value, so the callback refers to no local of this call when the stream
  // invokes it during sending.
  auto note = [address](const std::string& name, const std::string& what) {
    // The archive keeps its announced length: the member was cut or padded with zeros.
    support::AppendLog(address + "打包时文件" + (what == "gone" ? "已不在" : "大小变了") +
                       "，按原大小补齐或截断：" + name + "\r\n");
  };
  auto stream = std::make_unique<ZipStream>(ZipLayout(std::move(members)), std::move(paths),
                                            std::move(names), note);
  // Read before the stream is moved into the send call, since the order in which arguments are
  // evaluated would not guarantee the pointer is still set there.
  const auto length = static_cast<std::int64_t>(stream->Length());
  std::string extra = "Content-Type: application/zip\r\nContent-Disposition: attachment; filename=\"" +
                      ZipFileName() + "\"\r\n";
  extra += http::kFileAnswerHeaders;
  support::AppendLog(address + "正在打包下载" + std::to_string(count) + "个文件\r\n");
  auto finished = [address, count] {
    support::AppendLog(address + "打包下载完毕" + std::to_string(count) + "个文件\r\n");
  };
  request.server.SendStreamAndClose(request.id, http::BuildResponseHead(length, "", extra), length,
                                    std::move(stream), finished);
  support::Shared.responded_flag = 1;
  return RouteOutcome::kAnswered;
}

}  // namespace gallery
