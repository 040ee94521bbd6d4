#include "transfer/upload_receiver.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "http/header_fields.hpp"
#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/encoding.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "support/safe_name.hpp"
#include "support/shared_state.hpp"
#include "support/status_label.hpp"
#include "transfer/chunked_decoder.hpp"
#include "transfer/multipart_reader.hpp"
#include "transfer/partial_store.hpp"
#include "transfer/upload_query.hpp"
#include "transfer/upload_speed.hpp"

namespace transfer {
namespace {

struct UploadRecord {
  std::string FileName;
  std::string TargetPath;
  std::int64_t FileSize = 0;
  net::ConnectionId connection = 0;
  std::int32_t packets = 0;     // packets of this upload, its head included
  std::int64_t body_left = -1;  // wire bytes of the body still to come; -1 when not announced
  bool write_failed = false;    // a write failed, or the file ran past its announced size
  std::unique_ptr<ChunkedDecoder> chunked;      // for a chunked body
  std::unique_ptr<MultipartFileReader> reader;  // a fresh upload's form; none for raw bytes
  PartialFile partial;
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  std::int64_t held_at_start = 0;  // a resume's offset: only the bytes after it were timed
};

using Table = std::vector<std::unique_ptr<UploadRecord>>;

std::mutex UploadLock;
Table UploadTable;  // guarded by UploadLock

Table::iterator FindRecord(net::ConnectionId id) {
  for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it)
    if ((*it)->connection == id) return it;
  return UploadTable.end();
}

// UploadPacketCount stays non-zero while any upload is in progress. The partial, unless it
// completed, is kept for a resume. Caller holds UploadLock.
void ForgetRecord(Table::iterator it) {
  std::int32_t packets = (*it)->packets;
  UploadTable.erase(it);
  if (UploadTable.empty()) {
    support::Shared.upload_packet_count = 0;
  } else {
    std::int32_t left = support::Shared.upload_packet_count - packets;
    support::Shared.upload_packet_count = left > 0 ? left : 1;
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

// File bytes into the partial; never more than the announced size.
void StoreBytes(UploadRecord& record, std::string_view bytes) {
  if (record.write_failed || bytes.empty()) return;
  if (static_cast<std::int64_t>(bytes.size()) > record.FileSize - record.partial.held() ||
      !record.partial.Append(bytes)) {
    record.write_failed = true;
  }
}

void TakeBody(UploadRecord& record, std::string_view body) {
  if (!record.reader) return StoreBytes(record, body);
  record.reader->Feed(body, [&](std::string_view bytes) { StoreBytes(record, bytes); });
}

bool BodyEnded(const UploadRecord& record) {
  return record.chunked ? record.chunked->Done() : record.body_left == 0;
}

bool FileEnded(const UploadRecord& record) {
  return record.reader ? record.reader->Done() : BodyEnded(record);
}

bool Broken(const UploadRecord& record) {
  return record.write_failed || (record.reader && record.reader->Failed()) ||
         (record.chunked && record.chunked->Failed()) ||
         (BodyEnded(record) && !FileEnded(record)) ||
         (FileEnded(record) && record.partial.held() != record.FileSize);
}

void DropRestingPartials(const PartialIdentity& identity);

// Feeds body bytes through the framing into the partial. Caller holds UploadLock.
// Returns true when the upload has ended (completed or failed) and its record is gone.
bool FeedRecord(net::TcpServer& server, net::ConnectionId id, Table::iterator it,
                std::string_view data) {
  UploadRecord& record = **it;
  if (record.body_left >= 0) {
    if (static_cast<std::int64_t>(data.size()) > record.body_left)
      data = data.substr(0, static_cast<std::size_t>(record.body_left));
    record.body_left -= static_cast<std::int64_t>(data.size());
  }
  if (record.chunked) {
    record.chunked->Feed(data, [&](std::string_view body) { TakeBody(record, body); });
  } else {
    TakeBody(record, data);
  }
  if (record.packets % 150 == 0) {
    support::AppendLog(record.FileName + "进度是" +
                       ProgressText(record.partial.held(), record.FileSize) + "\r\n");
  }
  // A full disk, a reset, a broken body or a size that does not match: no success answer,
  // the real name untouched, and the partial kept for a resume unless a write failed.
  if (Broken(record) || (FileEnded(record) && !record.partial.Complete(record.TargetPath))) {
    if (record.write_failed) record.partial.Discard();
    ForgetRecord(it);
    server.Disconnect(id, true);
    return true;
  }
  if (!FileEnded(record)) return false;
  support::AppendLog(record.FileName + "完成传输\r\n");
  NoteUploadSpeed(http::RemoteAddressOf(server, id), record.partial.held() - record.held_at_start,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - record.begun).count());
  PartialIdentity done = record.partial.identity();
  ForgetRecord(it);
  DropRestingPartials(done);  // nothing is left to resume for that file
  http::SendToConnection(server, id, http::BuildResponse("upload success"));
  return true;
}

// Chunked bodies are decoded; any other transfer coding, or a chunked body that also
// announces a length (a request that two readers could frame differently), is refused.
bool ReadFraming(std::string_view head, UploadRecord& record) {
  std::string_view coding, length;
  bool has_length = http::HeaderValue(head, "Content-Length", length);
  if (http::HeaderValue(head, "Transfer-Encoding", coding)) {
    if (!http::EqualsIgnoreCase(coding, "chunked") || has_length) return false;
    record.chunked = std::make_unique<ChunkedDecoder>();
    return true;
  }
  if (has_length) {
    record.body_left = ParseSize(std::string(length));
    if (record.body_left < 0) return false;
  }
  return true;
}

// True when an upload in the table writes the partial `stem`. Caller holds UploadLock.
bool BeingWritten(const std::string& stem) {
  for (const auto& record : UploadTable)
    if (record->partial.stem() == stem) return true;
  return false;
}

// The partial a resume from `offset` continues: the one of `identity` holding the most,
// if that is at least `offset`. One an upload is still writing (its connection may be dead
// to the page) is taken from it. Caller holds UploadLock.
bool ContinuePartial(net::TcpServer& server, const PartialIdentity& identity,
                     std::int64_t offset, PartialFile& partial) {
  Table::iterator live = UploadTable.end();
  for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it) {
    const PartialFile& p = (*it)->partial;
    if (p.IsOpen() && p.identity() == identity && p.held() >= offset &&
        (live == UploadTable.end() || p.held() > (*live)->partial.held())) {
      live = it;
    }
  }
  StoredPartial best;
  best.record.held = -1;
  for (StoredPartial& stored : ListPartials()) {
    if (!BeingWritten(stored.stem) && stored.record.identity == identity &&
        stored.record.held > best.record.held)
      best = std::move(stored);
  }
  if (live != UploadTable.end() && (*live)->partial.held() > best.record.held) {
    std::string stem = (*live)->partial.stem();
    net::ConnectionId owner = (*live)->connection;
    ForgetRecord(live);  // records its exact count and closes it
    server.Disconnect(owner, true);
    if (!ReadPartial(stem, best)) return false;
  }
  return best.record.held >= offset && partial.Continue(best, offset);
}

// A new partial of an identity, or its completion, makes its resting partials useless.
void DropRestingPartials(const PartialIdentity& identity) {
  for (const StoredPartial& stored : ListPartials()) {
    if (stored.record.identity == identity && !BeingWritten(stored.stem))
      RemovePartial(stored.stem);
  }
}

// The checks before anything is created: password, name, boundary.
bool AcceptableUpload(const http::Request& request, std::string& name, std::string& boundary) {
  if (http::GateRefuses(request)) return false;
  std::string raw = QueryFieldOf(http::RequestLine(request), "file");
  // An empty value makes the field rules read on into the next field ("&file_size=..."):
  // the page escapes "&", so a raw one only comes from that, and the name is empty.
  if (raw.find('&') != std::string::npos) raw.clear();
  name = support::UrlDecode(raw);
  if (!support::IsSafeFileName(name)) return false;
  boundary = BoundaryFromHead(request.head);
  return !boundary.empty();
}

}  // namespace

http::RouteOutcome UploadStartRoute(const http::Request& request) {
  support::Shared.responded_flag = 0;
  PartialIdentity identity;
  std::string boundary;
  if (!AcceptableUpload(request, identity.name, boundary)) return http::Refuse(request);
  identity.size = ParseSize(QueryFieldOf(http::RequestLine(request), "file_size"));
  std::string_view modified;
  if (http::HeaderValue(request.head, "X-File-Modified", modified) && IsModifiedText(modified))
    identity.modified = std::string(modified);
  return StartUpload(request, identity, std::make_unique<MultipartFileReader>(boundary), 0);
}

http::RouteOutcome StartUpload(const http::Request& request, const PartialIdentity& identity,
                                 std::unique_ptr<MultipartFileReader> reader, std::int64_t offset) {
  auto record = std::make_unique<UploadRecord>();
  // The partial folder's own name cannot be replaced by a file.
  if (identity.size < 0 || offset < 0 || offset > identity.size ||
      http::EqualsIgnoreCase(identity.name, kPartialFolderName) || !ReadFraming(request.head, *record)) {
    return http::Refuse(request);
  }
  record->FileName = identity.name;
  record->TargetPath = support::DownloadDirectory() + identity.name;
  record->FileSize = identity.size;
  record->connection = request.id;
  record->packets = 1;
  record->held_at_start = offset;
  record->reader = std::move(reader);
  std::lock_guard<std::mutex> guard(UploadLock);
  if (offset == 0) DropRestingPartials(identity);
  bool opened = offset == 0 ? record->partial.Create(identity)
                            : ContinuePartial(request.server, identity, offset, record->partial);
  if (!opened) return http::Refuse(request);
  if (offset > 0)
    support::AppendLog(identity.name + "从第" + std::to_string(offset) + "字节继续上传\r\n");
  support::SetStatusText("通信ID：" + std::to_string(request.id));
  // curl waits a second for this before it sends a large body; browsers never ask.
  std::string_view value;
  if (http::HeaderValue(request.head, "Expect", value) && http::EqualsIgnoreCase(value, "100-continue"))
    request.server.Send(request.id, "HTTP/1.1 100 Continue\r\n\r\n");
  ++support::Shared.upload_packet_count;
  UploadTable.push_back(std::move(record));
  bool ended = FeedRecord(request.server, request.id, std::prev(UploadTable.end()), request.body);
  if (ended) return http::RouteOutcome::kAnswered;
  // The rest of the body is sure to come: let the server take it in batches.
  if (UploadTable.back()->body_left > 0)
    request.server.ExpectBytes(request.id, UploadTable.back()->body_left);
  return http::RouteOutcome::kUploading;
}

std::int64_t HeldBytes(const PartialIdentity& identity) {
  std::lock_guard<std::mutex> guard(UploadLock);
  std::int64_t held = 0;
  for (const auto& record : UploadTable) {
    const PartialFile& p = record->partial;
    if (p.IsOpen() && p.identity() == identity && p.held() > held) held = p.held();
  }
  for (const StoredPartial& stored : ListPartials()) {
    if (stored.record.identity == identity && stored.record.held > held) held = stored.record.held;
  }
  return held;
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
  UploadTable.clear();  // each partial records its count and closes
}

bool AbandonUploads() {
  std::lock_guard<std::mutex> guard(UploadLock);
  if (UploadTable.empty()) return false;
  UploadTable.clear();
  support::Shared.upload_packet_count = 0;
  return true;
}

}  // namespace transfer
