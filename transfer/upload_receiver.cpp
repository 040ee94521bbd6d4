#include "transfer/upload_receiver.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/encoding.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "support/safe_name.hpp"
#include "support/shared_state.hpp"
#include "support/status_label.hpp"
#include "transfer/header_fields.hpp"
#include "transfer/mapped_writer.hpp"
#include "transfer/multipart_reader.hpp"
#include "transfer/upload_query.hpp"

namespace transfer {
namespace {

struct UploadRecord {
  std::int64_t WriterHandle = 0;
  std::string FileName;
  std::string TargetPath;
  std::int64_t FileSize = 0;
  net::ConnectionId connection = 0;
  std::int32_t packets = 0;  // packets of this upload, its head included
  std::int64_t body_left = -1;  // bytes of the body still to come; -1 when not announced
  bool write_failed = false;
  MultipartFileReader reader;

  UploadRecord(std::string boundary) : reader(std::move(boundary)) {}
};

std::mutex UploadLock;
std::vector<std::unique_ptr<UploadRecord>> UploadTable;  // guarded by UploadLock

std::vector<std::unique_ptr<UploadRecord>>::iterator FindRecord(net::ConnectionId id) {
  for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it)
    if ((*it)->connection == id) return it;
  return UploadTable.end();
}

// UploadPacketCount stays non-zero while any upload is in progress. Caller holds UploadLock.
void ForgetRecord(std::vector<std::unique_ptr<UploadRecord>>::iterator it) {
  CloseWriter(static_cast<std::int32_t>((*it)->WriterHandle));
  std::int32_t packets = (*it)->packets;
  UploadTable.erase(it);
  if (UploadTable.empty()) {
    support::Shared.upload_packet_count = 0;
  } else {
    std::int32_t left = support::Shared.upload_packet_count - packets;
    support::Shared.upload_packet_count = left > 0 ? left : 1;
  }
}

// Ends the upload into `path`, if one runs, and closes its connection unanswered.
// Caller holds UploadLock.
void EndUploadOfPath(net::TcpServer& server, const std::string& path) {
  for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it) {
    if ((*it)->TargetPath != path) continue;
    net::ConnectionId owner = (*it)->connection;
    ForgetRecord(it);
    server.Disconnect(owner, true);
    return;  // one record per path: this function keeps it so
  }
}

std::string ProgressText(std::int64_t written, std::int64_t size) {
  double ratio = size == 0 ? 1.0 : static_cast<double>(written) / static_cast<double>(size);
  ratio = std::round(ratio * 100.0) / 100.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.13g", ratio);
  return text;
}

std::int64_t ParseSize(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Feeds body bytes to the record's reader and writes the file part. Caller holds UploadLock.
// Returns true when the upload has ended (completed or failed) and its record is gone.
bool FeedRecord(net::TcpServer& server, net::ConnectionId id,
                std::vector<std::unique_ptr<UploadRecord>>::iterator it, std::string_view data) {
  UploadRecord& record = **it;
  auto handle = static_cast<std::int32_t>(record.WriterHandle);
  if (record.body_left >= 0) {
    if (static_cast<std::int64_t>(data.size()) > record.body_left)
      data = data.substr(0, static_cast<std::size_t>(record.body_left));
    record.body_left -= static_cast<std::int64_t>(data.size());
  }
  record.reader.Feed(data, [&](std::string_view bytes) {
    if (!record.write_failed && !WriteBytes(handle, bytes)) record.write_failed = true;
  });
  if (record.packets % 150 == 0) {
    support::AppendLog(record.FileName + "进度是" +
                       ProgressText(GetWrittenSize(handle), record.FileSize) + "\r\n");
  }
  bool body_ended = record.body_left == 0 && !record.reader.Done();
  if (record.write_failed || record.reader.Failed() || body_ended) {
    // A full disk or a broken body: no success answer, and the file keeps what arrived.
    ForgetRecord(it);
    server.Disconnect(id, true);
    return true;
  }
  if (!record.reader.Done()) return false;
  support::AppendLog(record.FileName + "完成传输\r\n");
  ForgetRecord(it);
  http::SendToConnection(server, id, http::BuildResponse("upload success"));
  return true;
}

// Closes every upload's file and empties the table. Caller holds UploadLock.
void CloseAllUploads() {
  for (auto& record : UploadTable) CloseWriter(static_cast<std::int32_t>(record->WriterHandle));
  UploadTable.clear();
}

std::string RequestLine(const server::Request& request) {
  return std::string(request.text.substr(0, request.text.find("\r\n")));
}

bool Refuse(const server::Request& request) {
  request.server.Disconnect(request.id, true);
  return false;
}

// The checks before anything is created: password, name, boundary.
bool AcceptableUpload(const server::Request& request, std::string& name, std::string& boundary) {
  if (http::GateRefuses(request)) return Refuse(request);
  std::string raw = QueryFieldOf(RequestLine(request), "file");
  // An empty value makes the field rules read on into the next field ("&file_size=..."):
  // the page escapes "&", so a raw one only comes from that, and the name is empty.
  if (raw.find('&') != std::string::npos) raw.clear();
  name = support::UrlDecode(raw);
  if (!support::IsSafeFileName(name)) return Refuse(request);
  boundary = BoundaryFromHead(request.head);
  if (boundary.empty()) return Refuse(request);
  return true;
}

}  // namespace

server::RouteOutcome UploadStartRoute(const server::Request& request) {
  support::Shared.responded_flag = 0;
  std::string name, boundary;
  if (!AcceptableUpload(request, name, boundary)) return server::RouteOutcome::kAnswered;
  std::string directory = support::DownloadDirectory();
  if (!support::DirectoryExists(directory)) support::CreateDirectoryTree(directory);
  std::string path = directory + name;
  std::lock_guard<std::mutex> guard(UploadLock);
  // A second upload of a name replaces the first, which ends here: creating the file anew
  // under the first one's view would make its next write fault (SIGBUS past the new end).
  EndUploadOfPath(request.server, path);
  std::int32_t handle = OpenWriter(path, 4);
  if (handle == 0) {
    Refuse(request);
    return server::RouteOutcome::kAnswered;
  }
  auto record = std::make_unique<UploadRecord>(boundary);
  record->WriterHandle = handle;
  record->FileName = name;
  record->TargetPath = path;
  record->FileSize = ParseSize(QueryFieldOf(RequestLine(request), "file_size"));
  record->connection = request.id;
  record->packets = 1;
  support::SetStatusText("通信ID：" + std::to_string(request.id));
  // curl waits a second for this before it sends a large body; browsers never ask.
  std::string_view value;
  if (HeaderValue(request.head, "Expect", value) && EqualsIgnoreCase(value, "100-continue"))
    request.server.Send(request.id, "HTTP/1.1 100 Continue\r\n\r\n");
  if (HeaderValue(request.head, "Content-Length", value))
    record->body_left = ParseSize(std::string(value));
  ++support::Shared.upload_packet_count;
  UploadTable.push_back(std::move(record));
  bool ended = FeedRecord(request.server, request.id, std::prev(UploadTable.end()), request.body);
  if (ended) return server::RouteOutcome::kAnswered;
  // The rest of the body is sure to come: let the server take it in batches.
  if (UploadTable.back()->body_left > 0)
    request.server.ExpectBytes(request.id, UploadTable.back()->body_left);
  return server::RouteOutcome::kUploading;
}

void ReceiveUploadData(net::TcpServer& server, net::ConnectionId id, std::string_view data) {
  std::lock_guard<std::mutex> guard(UploadLock);
  auto it = FindRecord(id);
  if (it == UploadTable.end()) {
    // Its record was emptied by a button or the watchdog: nobody will ever answer.
    server.Disconnect(id, true);
    return;
  }
  ++support::Shared.upload_packet_count;
  ++(*it)->packets;
  FeedRecord(server, id, it, data);
}

void EndUploadOfConnection(net::ConnectionId id) {
  std::lock_guard<std::mutex> guard(UploadLock);
  auto it = FindRecord(id);
  if (it != UploadTable.end()) ForgetRecord(it);
}

void ClearUploadTable() {
  std::lock_guard<std::mutex> guard(UploadLock);
  CloseAllUploads();
}

bool AbandonUploads() {
  std::lock_guard<std::mutex> guard(UploadLock);
  if (UploadTable.empty()) return false;
  CloseAllUploads();
  support::Shared.upload_packet_count = 0;
  return true;
}

}  // namespace transfer
