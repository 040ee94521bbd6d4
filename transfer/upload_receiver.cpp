#include "transfer/upload_receiver.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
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
#include "transfer/batch_ledger.hpp"
#include "transfer/chunked_decoder.hpp"
#include "transfer/multipart_reader.hpp"
#include "transfer/partial_index.hpp"
#include "transfer/partial_store.hpp"
#include "transfer/upload_query.hpp"

namespace transfer {
namespace {

// One upload in progress. Its own lock guards the framing and the partial, so uploads write
// side by side; UploadLock guards only the table, the index and `packets`. Lock order: a
// record's lock -> UploadLock; nobody waits for a record's lock while holding UploadLock.
struct UploadRecord {
  // Set before the record enters the table, then only read.
  std::string FileName;
  std::string TargetPath;
  std::int64_t FileSize = 0;
  net::ConnectionId connection = 0;
  PartialIdentity identity;
  std::string address;           // the client's, for the caps on resting partials
  bool fresh = true;             // this request made the partial (not a resume)
  std::int64_t start_held = 0;   // bytes held when this request began
  std::atomic<std::int64_t> held{0};  // a copy of partial.held() for the offset question

  std::int32_t packets = 0;  // packets of this upload, its head included; guarded by UploadLock

  std::mutex lock;
  bool ended = false;           // its partial settled (completed, kept or discarded)
  std::int64_t body_left = -1;  // wire bytes of the body still to come; -1 when not announced
  bool write_failed = false;    // a write failed, or the file ran past its announced size
  bool out_of_space = false;    // that write failed on a full disk
  std::unique_ptr<ChunkedDecoder> chunked;      // for a chunked body
  std::unique_ptr<MultipartFileReader> reader;  // a fresh upload's form; none for raw bytes
  // Before the partial: the batch hears of the end only once the partial is closed.
  std::unique_ptr<BatchTicket> ticket;
  PartialFile partial;
};

using RecordPtr = std::shared_ptr<UploadRecord>;
using Table = std::vector<RecordPtr>;

std::mutex UploadLock;
Table UploadTable;             // guarded by UploadLock
PartialIndex RestingPartials;  // guarded by UploadLock
std::set<std::string> SpaceLogged;  // owners (or stems) told of a full disk; guarded by UploadLock

Table::iterator FindRecord(net::ConnectionId id) {
  for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it)
    if ((*it)->connection == id) return it;
  return UploadTable.end();
}

// UploadPacketCount stays non-zero while any upload is in progress. Caller holds UploadLock.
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

// Takes `record` out of the table if it is still there. Caller holds UploadLock.
void ForgetRecord(const RecordPtr& record) {
  for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it) {
    if (*it == record) return ForgetRecord(it);
  }
}

// Removes the files of partials the index let go past a cap. Outside UploadLock: nobody can
// find them any more.
void RemoveEvicted(const std::vector<RestingPartial>& evicted) {
  for (const RestingPartial& gone : evicted) {
    RemovePartial(gone.stem);
    support::AppendLog("未完成的上传过多，已删除最早的" + gone.identity.name + "\r\n");
  }
}

// Settles a record whose upload stopped short (connection gone, table emptied, taken over,
// a resume that failed): its partial rests for a resume, or goes when it cannot be resumed.
// The record leaves the table in the same step as its partial enters the index, so the
// offset question never falls between the two. Caller holds the record's lock, not UploadLock.
void PutToRest(const RecordPtr& pointer) {
  UploadRecord& record = *pointer;
  record.ended = true;
  std::string stem = record.partial.stem();
  std::int64_t held = record.partial.held();
  bool kept = record.partial.Keep();
  std::vector<RestingPartial> evicted;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    ForgetRecord(pointer);
    if (kept) evicted = RestingPartials.Rest({stem, record.identity, record.address, held, 0});
  }
  RemoveEvicted(evicted);
}

// Takes the resting partials of `identity` out of the index and removes them: a new upload
// of the same file from the same page, or its completion, leaves them nothing to do.
void DropRestingPartials(const PartialIdentity& identity) {
  if (identity.owner.empty()) return;
  std::vector<std::string> stems;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    stems = RestingPartials.StemsOf(identity);
    for (const std::string& stem : stems) RestingPartials.Take(stem);
  }
  for (const std::string& stem : stems) RemovePartial(stem);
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
      !record.partial.Append(bytes, record.out_of_space)) {
    record.write_failed = true;
  }
  record.held.store(record.partial.held(), std::memory_order_relaxed);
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

// A failed request (bad framing, a size that does not match, a write error, a full disk, a
// refused rename) leaves the partial as it was before the request: a resume goes back to
// the count it began at, and a partial this request made goes. Caller holds the record's lock.
void FailRecord(const RecordPtr& pointer) {
  UploadRecord& record = *pointer;
  record.ended = true;
  if (record.out_of_space) {
    // Once per upload: a page that retries must not fill the log as well.
    std::string key = record.partial.resumable() ? record.partial.identity().owner : record.partial.stem();
    bool first;
    {
      std::lock_guard<std::mutex> guard(UploadLock);
      if (SpaceLogged.size() >= 4096) SpaceLogged.clear();  // bounded, whatever clients send
      first = SpaceLogged.insert(key).second;
    }
    if (first) support::AppendLog("磁盘空间不足，" + record.FileName + "未能写完\r\n");
  }
  if (record.fresh) record.partial.Discard();
  record.partial.Rollback(record.start_held);
  PutToRest(pointer);
}

// Feeds body bytes through the framing into the partial. Caller holds the record's lock and
// not UploadLock. `packets` counts this upload's packets so far. Returns true when the upload
// has ended (completed or failed) and its record is out of the table.
bool FeedRecord(net::TcpServer& server, net::ConnectionId id, const RecordPtr& pointer,
                std::string_view data, std::int32_t packets) {
  UploadRecord& record = *pointer;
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
  if (packets % 150 == 0) {
    support::AppendLog(record.FileName + "进度是" +
                       ProgressText(record.partial.held(), record.FileSize) + "\r\n");
  }
  // A full disk, a reset, a broken body or a size that does not match: no success answer,
  // and the real name untouched.
  if (Broken(record) || (FileEnded(record) && !record.partial.Complete(record.TargetPath))) {
    FailRecord(pointer);
    server.Disconnect(id, true);
    return true;
  }
  if (!FileEnded(record)) return false;
  record.ended = true;
  support::AppendLog(record.FileName + "完成传输\r\n");
  if (record.ticket) record.ticket->Completed(record.FileSize - record.start_held);
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    ForgetRecord(pointer);
    SpaceLogged.erase(record.partial.identity().owner);
  }
  DropRestingPartials(record.partial.identity());  // nothing is left to resume for that file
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

// Opens in `partial` the partial a resume of `identity` from `offset` continues: the one
// holding the most, if that is at least `offset`. An upload still writing one that holds
// more than any resting (its connection may be dead to the page; it has the same token, so
// it is the same page) is ended first and its connection closed.
bool ContinuePartial(net::TcpServer& server, const PartialIdentity& identity,
                     std::int64_t offset, PartialFile& partial) {
  RecordPtr live;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    const RestingPartial* best = RestingPartials.Best(identity);
    std::int64_t most = best ? best->held : -1;
    for (auto it = UploadTable.begin(); it != UploadTable.end(); ++it) {
      std::int64_t held = (*it)->held.load(std::memory_order_relaxed);
      if ((*it)->identity == identity && held >= offset && held > most) {
        live = *it;
        most = held;
      }
    }
  }
  if (live) {
    bool taken = false;
    {
      std::lock_guard<std::mutex> guard(live->lock);
      if (!live->ended) {
        PutToRest(live);  // records its exact count and closes it
        taken = true;
      }
    }
    if (taken) server.Disconnect(live->connection, true);
  }
  RestingPartial chosen;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    const RestingPartial* best = RestingPartials.Best(identity);
    if (best == nullptr || best->held < offset) return false;
    chosen = *best;
    RestingPartials.Take(chosen.stem);  // this upload's now
  }
  StoredPartial stored;
  if (ReadPartial(chosen.stem, stored) && stored.record.identity == identity &&
      partial.Continue(stored, offset)) {
    return true;
  }
  RemovePartial(chosen.stem);  // its files no longer read whole
  return false;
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
  std::string_view modified, token;
  if (http::HeaderValue(request.head, "X-File-Modified", modified) && IsModifiedText(modified))
    identity.modified = std::string(modified);
  if (http::HeaderValue(request.head, "X-Upload-Token", token)) identity.owner = OwnerOfToken(token);
  return StartUpload(request, identity, std::make_unique<MultipartFileReader>(boundary), 0);
}

http::RouteOutcome StartUpload(const http::Request& request, const PartialIdentity& identity,
                                 std::unique_ptr<MultipartFileReader> reader, std::int64_t offset) {
  auto pointer = std::make_shared<UploadRecord>();
  UploadRecord& record = *pointer;
  std::string target = support::DownloadDirectory() + identity.name;
  // The partial folder's own name cannot be replaced by a file, nor can any folder; and only
  // the upload that made a partial may continue it.
  if (identity.size < 0 || offset < 0 || offset > identity.size ||
      http::EqualsIgnoreCase(identity.name, kPartialFolderName) ||
      (offset > 0 && identity.owner.empty()) || support::DirectoryExists(target) ||
      !ReadFraming(request.head, record)) {
    return http::Refuse(request);
  }
  record.FileName = identity.name;
  record.identity = identity;
  record.TargetPath = target;
  record.FileSize = identity.size;
  record.connection = request.id;
  record.packets = 1;
  record.reader = std::move(reader);
  record.fresh = offset == 0;
  record.start_held = offset;
  record.held = offset;
  record.address = http::RemoteAddressOf(request.server, request.id);
  if (offset == 0) DropRestingPartials(identity);
  bool opened = offset == 0 ? record.partial.Create(identity, record.address)
                            : ContinuePartial(request.server, identity, offset, record.partial);
  if (!opened) return http::Refuse(request);
  if (offset > 0)
    support::AppendLog(identity.name + "从第" + std::to_string(offset) + "字节继续上传\r\n");
  support::SetStatusText("通信ID：" + std::to_string(request.id));
  record.ticket = std::make_unique<BatchTicket>(record.address);
  // curl waits a second for this before it sends a large body; browsers never ask.
  std::string_view value;
  if (http::HeaderValue(request.head, "Expect", value) && http::EqualsIgnoreCase(value, "100-continue"))
    request.server.Send(request.id, "HTTP/1.1 100 Continue\r\n\r\n");
  // Others can reach the record once it is in the table: from here on it is fed under its lock.
  std::lock_guard<std::mutex> record_guard(record.lock);
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    ++support::Shared.upload_packet_count;
    UploadTable.push_back(pointer);
  }
  bool ended = FeedRecord(request.server, request.id, pointer, request.body, 1);
  if (ended) return http::RouteOutcome::kAnswered;
  // The rest of the body is sure to come: let the server take it in batches.
  if (record.body_left > 0) request.server.ExpectBytes(request.id, record.body_left);
  return http::RouteOutcome::kUploading;
}

std::int64_t HeldBytes(const PartialIdentity& identity) {
  if (identity.owner.empty()) return 0;  // an upload without a token is never continued
  std::lock_guard<std::mutex> guard(UploadLock);
  const RestingPartial* best = RestingPartials.Best(identity);
  std::int64_t held = best ? best->held : 0;
  for (const auto& record : UploadTable) {
    std::int64_t live = record->held.load(std::memory_order_relaxed);
    if (record->identity == identity && live > held) held = live;
  }
  return held;
}

std::vector<std::int64_t> HeldBytesOfEach(const std::vector<PartialIdentity>& identities) {
  std::vector<std::int64_t> counts(identities.size(), 0);
  std::lock_guard<std::mutex> guard(UploadLock);
  for (std::size_t i = 0; i < identities.size(); ++i) {
    if (identities[i].owner.empty()) continue;  // an upload without a token is never continued
    const RestingPartial* best = RestingPartials.Best(identities[i]);
    counts[i] = best ? best->held : 0;
  }
  // The uploads still writing, looked at once for the whole batch.
  for (const auto& record : UploadTable) {
    const std::int64_t live = record->held.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < identities.size(); ++i) {
      if (live > counts[i] && !identities[i].owner.empty() && record->identity == identities[i])
        counts[i] = live;
    }
  }
  return counts;
}

void ReceiveUploadData(net::TcpServer& server, net::ConnectionId id, std::string_view data) {
  RecordPtr record;
  std::int32_t packets = 0;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    auto it = FindRecord(id);
    if (it != UploadTable.end()) {
      record = *it;
      ++support::Shared.upload_packet_count;
      packets = ++record->packets;
    }
  }
  if (record) {
    std::lock_guard<std::mutex> guard(record->lock);
    if (!record->ended) {
      FeedRecord(server, id, record, data, packets);
      return;
    }
  }
  // Its record was emptied by a button or the watchdog, or a resume took its partial over:
  // nobody will ever answer.
  server.Disconnect(id, true);
}

// Puts each record of `records` to rest.
void RestAll(const Table& records) {
  for (const RecordPtr& record : records) {
    std::lock_guard<std::mutex> guard(record->lock);
    if (!record->ended) PutToRest(record);
  }
}

void EndUploadOfConnection(net::ConnectionId id) {
  RecordPtr record;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    auto it = FindRecord(id);
    if (it == UploadTable.end()) return;
    record = *it;
  }
  RestAll({record});  // takes it out of the table as its partial comes to rest
}

void ClearUploadTable() {
  Table records;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    records.swap(UploadTable);
  }
  RestAll(records);  // each partial records its count and closes
}

bool AbandonUploads() {
  Table records;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    if (UploadTable.empty()) return false;
    records.swap(UploadTable);
    support::Shared.upload_packet_count = 0;
  }
  RestAll(records);
  return true;
}

void IndexPartials() {
  std::vector<StoredPartial> stored = SweepPartials();
  // Oldest first, so that each comes to rest in its place and a cap takes the oldest.
  std::stable_sort(stored.begin(), stored.end(),
                   [](const StoredPartial& a, const StoredPartial& b) { return a.age > b.age; });
  std::vector<RestingPartial> evicted;
  {
    std::lock_guard<std::mutex> guard(UploadLock);
    RestingPartials.Clear();
    for (const StoredPartial& partial : stored) {
      std::vector<RestingPartial> gone = RestingPartials.Rest(
          {partial.stem, partial.record.identity, partial.record.address, partial.record.held, 0});
      evicted.insert(evicted.end(), gone.begin(), gone.end());
    }
  }
  RemoveEvicted(evicted);
}

}  // namespace transfer
