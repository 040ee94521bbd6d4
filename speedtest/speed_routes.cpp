/*
 * Answers the speed test's HTTP routes. For an upload, the route checks Content-Length, claims the
 * client's address and stores a Measure keyed by connection. It then asks the server for the
 * remaining bytes, which ReceiveSpeedData counts until none are left and then answers;
 * EndSpeedUpload drops the record if the connection goes first. A download streams the requested
 * size from a repeating in-memory block and releases the address when the stream is done. An
 * address stays in busy_addresses from Claim until its test is answered, ends or fails to start,
 * so one address never runs two tests at once.
 */
#include "speedtest/speed_routes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "http/embedded_pages.hpp"
#include "http/header_fields.hpp"
#include "http/pages.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/text_search.hpp"
#include "transfer/upload_speed.hpp"

namespace speedtest {
namespace {

using Clock = std::chrono::steady_clock;

// A 256 KiB block, sent over and over to reach any requested size.
constexpr std::size_t kPatternBytes = 256 * 1024;
constexpr std::string_view kJsonHeaders =
    "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n";

// One upload being counted.
struct Measure {
  std::string address;
  // Starts as Content-Length minus the body bytes that came with the head.
  std::int64_t left = 0;    // body bytes still due
  // Bytes that arrived with the head are not counted, since they came before `first` was taken.
  std::int64_t timed = 0;   // bytes after the first read
  Clock::time_point first;  // the first read, the head's
  Clock::time_point last;
};

std::mutex speed_mutex;
// Upload and download share this set, so a running test in either direction makes the other answer
// busy.
std::set<std::string> busy_addresses;                  // guarded by speed_mutex
std::unordered_map<net::ConnectionId, Measure> measures;  // guarded by speed_mutex

// Returns false, and the caller answers {"busy":true}, when the address is already in the set.
bool Claim(const std::string& address) {
  std::lock_guard<std::mutex> guard(speed_mutex);
  return busy_addresses.insert(address).second;
}

void Release(const std::string& address) {
  std::lock_guard<std::mutex> guard(speed_mutex);
  busy_addresses.erase(address);
}

// Bytes that no link on the way could shrink: a fixed pseudo-random block.
std::shared_ptr<const std::string> Pattern() {
  // The static local is built once, even under concurrent first calls, and every PatternSource
  // shares it.
  static const std::shared_ptr<const std::string> block = [] {
    auto bytes = std::make_shared<std::string>(kPatternBytes, '\0');
    // An xorshift generator with a fixed nonzero seed, so the block is the same on every run.
    std::uint32_t state = 2463534242u;
    for (char& c : *bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state & 0xff);
    }
    return bytes;
  }();
  return block;
}

// The answer's body: the block over and over, copied a piece at a time, so memory stays at
// one piece however many bytes are asked for.
class PatternSource final : public net::BodySource {
 public:
  std::int64_t Fill(char* out, std::size_t size) override {
    const std::string& block = *pattern_;
    std::size_t filled = 0;
    while (filled < size) {
      // Copies up to the end of the block, then wraps `at_` to 0. For example, Fill of 300 KiB
      // from `at_` 0 copies 256 KiB, then 44 KiB, and leaves `at_` at 44 KiB. Fill always returns
      // `size`.
      const std::size_t n = std::min(size - filled, block.size() - at_);
      std::memcpy(out + filled, block.data() + at_, n);
      filled += n;
      at_ = (at_ + n) % block.size();
    }
    return static_cast<std::int64_t>(filled);
  }

 private:
  std::shared_ptr<const std::string> pattern_ = Pattern();
  std::size_t at_ = 0;
};

// Milliseconds are rounded to the nearest whole number: 12.6 becomes 13.
std::string Json(std::int64_t bytes, double ms) {
  return "{\"bytes\":" + std::to_string(bytes) + ",\"ms\":" +
         std::to_string(static_cast<std::int64_t>(std::llround(ms))) + "}";
}

void SendJson(net::TcpServer& server, net::ConnectionId id, const std::string& json) {
  http::SendToConnection(server, id, http::BuildResponse(json, "", kJsonHeaders));
}

// A whole decimal number of at most 18 digits, else -1.
std::int64_t ParseCount(std::string_view text) {
  // Up to 18 digits cannot overflow int64. "0" parses as 0, which every caller rejects with its
  // `<= 0` test.
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// When the gate refuses, the password page is already sent and the caller only returns kAnswered.
bool Refused(const http::Request& request) {
  if (!http::GateRefuses(request)) return false;
  http::SendPasswordPage(request);
  return true;
}

// Answers the finished upload of `id`, whose record is gone.
void Answer(net::TcpServer& server, net::ConnectionId id, const Measure& measure) {
  // When the whole body came with the head, `last` equals `first` and the answer is
  // {"bytes":0,"ms":0}.
  const double ms = std::chrono::duration<double, std::milli>(measure.last - measure.first).count();
  SendJson(server, id, Json(measure.timed, ms));
}

}  // namespace

http::RouteOutcome SpeedPageRoute(const http::Request& request) {
  if (!Refused(request)) http::SendPage(request, http::EmbeddedPage("speed.html"));
  return http::RouteOutcome::kAnswered;
}

http::RouteOutcome SpeedUploadRoute(const http::Request& request) {
  if (Refused(request)) return http::RouteOutcome::kAnswered;
  std::string_view value;
  // A length known from the start bounds the test; chunks would not.
  if (http::HeaderValue(request.head, "Transfer-Encoding", value) ||
      !http::HeaderValue(request.head, "Content-Length", value)) {
    // Refused when chunked encoding is used or no Content-Length is given.
    return http::Refuse(request);
  }
  const std::int64_t length = ParseCount(value);
  if (length <= 0 || length > kMaxTestBytes) return http::Refuse(request);
  // An empty address cannot be claimed per client, so the request is refused.
  const std::string address = http::RemoteAddressOf(request.server, request.id);
  if (address.empty()) return http::Refuse(request);
  if (!Claim(address)) {
    SendJson(request.server, request.id, "{\"busy\":true}");
    return http::RouteOutcome::kAnswered;
  }
  Measure measure;
  measure.address = address;
  measure.first = measure.last = Clock::now();
  // For example, Content-Length 1000 with 300 body bytes in hand leaves 700. The min keeps `left`
  // from going below zero when extra bytes came with the head.
  measure.left = length - std::min<std::int64_t>(length, static_cast<std::int64_t>(request.body.size()));
  // The whole body is already here: the address is released and the answer sent without storing a
  // record.
  if (measure.left == 0) {
    Release(address);
    Answer(request.server, request.id, measure);
    return http::RouteOutcome::kAnswered;
  }
  {
    std::lock_guard<std::mutex> guard(speed_mutex);
    // Stored before ExpectBytes, because ReceiveSpeedData drops data for a connection that has no
    // record.
    measures[request.id] = measure;
  }
  request.server.ExpectBytes(request.id, measure.left);
  // 10000 + 3000 = 13000 ms for the whole upload and its answer.
  request.server.SetDeadline(request.id, kMaxTestMs + kTestGraceMs);
  return http::RouteOutcome::kMeasuring;
}

void ReceiveSpeedData(net::TcpServer& server, net::ConnectionId id, std::string_view data) {
  Measure done;
  {
    std::lock_guard<std::mutex> guard(speed_mutex);
    auto it = measures.find(id);
    if (it == measures.end()) return;
    Measure& measure = it->second;
    // Bytes beyond the announced length are not counted.
    const auto taken = std::min<std::int64_t>(measure.left, static_cast<std::int64_t>(data.size()));
    measure.left -= taken;
    measure.timed += taken;
    measure.last = Clock::now();
    if (measure.left > 0) return;
    // The record is copied out and erased and the address freed under the lock; the answer is sent
    // after the lock is left.
    done = measure;
    measures.erase(it);
    busy_addresses.erase(done.address);
  }
  Answer(server, id, done);
}

// Nothing is answered here; removing the address lets the same client start a new test.
void EndSpeedUpload(net::ConnectionId id) {
  std::lock_guard<std::mutex> guard(speed_mutex);
  auto it = measures.find(id);
  if (it == measures.end()) return;
  busy_addresses.erase(it->second.address);
  measures.erase(it);
}

http::RouteOutcome SpeedDownloadRoute(const http::Request& request) {
  if (Refused(request)) return http::RouteOutcome::kAnswered;
  const std::string line(http::RequestLine(request));
  // From "GET /cesu/xiazai?size=1048576 HTTP/1.1" this takes "1048576". Anything else after the
  // number makes ParseCount give -1, and the request is refused.
  const std::string size_text = support::TextBetween(line, kSpeedDownloadRouteText, " HTTP/1.1");
  const std::int64_t size = ParseCount(size_text);
  if (size <= 0 || size > kMaxTestBytes) return http::Refuse(request);
  const std::string address = http::RemoteAddressOf(request.server, request.id);
  if (address.empty()) return http::Refuse(request);
  if (!Claim(address)) {
    SendJson(request.server, request.id, "{\"busy\":true}");
    return http::RouteOutcome::kAnswered;
  }
  std::string head = http::BuildResponseHead(
      size, "",
      "Content-Type: application/octet-stream\r\nCache-Control: no-store\r\n" +
          std::string(http::kFileAnswerHeaders));
  // The same 13000 ms bound as an upload.
  request.server.SetDeadline(request.id, kMaxTestMs + kTestGraceMs);
  // The address is released by the callback once the stream is done, or right here when the stream
  // could not be started.
  if (!request.server.SendStreamAndClose(request.id, std::move(head), size,
                                         std::make_unique<PatternSource>(),
                                         [address] { Release(address); })) {
    Release(address);
  }
  return http::RouteOutcome::kAnswered;
}

http::RouteOutcome SpeedRecordRoute(const http::Request& request) {
  if (Refused(request)) return http::RouteOutcome::kAnswered;
  transfer::UploadSpeed speed;
  // Sent as is when no upload is on record for this address.
  std::string json = "{\"last_upload\":null}";
  if (transfer::LastUploadSpeed(http::RemoteAddressOf(request.server, request.id), speed))
    json = "{\"last_upload\":" + Json(speed.bytes, speed.seconds * 1000.0) + "}";
  SendJson(request.server, request.id, json);
  return http::RouteOutcome::kAnswered;
}

}  // namespace speedtest
