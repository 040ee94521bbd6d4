/*
 * Lets a second start hand its paths to the running program through a file and a loopback POST.
 * PublishHandOver writes the port and a per-run secret to the hand-over file and remembers that
 * content. WithdrawHandOver deletes the file only while it still holds that content.
 * HandOverToRunning reads the file and posts the paths. On the running side, HandOverRoute checks
 * length, loopback origin and secret, then passes SplitPaths' result to SharePaths.
 */
#include "sharing/handover.hpp"

#include <mutex>
#include <random>

#include "http/header_fields.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "platform/file_share.hpp"
#include "platform/loopback_client.hpp"
#include "sharing/share_queue.hpp"
#include "support/file_system.hpp"

namespace sharing {
namespace {

constexpr std::string_view kSecretHeader = "X-Handover-Secret";
// A running program answers at once; wine may take a moment to schedule it.
constexpr int kHandOverTimeoutMs = 10000;

std::mutex handover_mutex;
// Stays empty until a write succeeds, so WithdrawHandOver removes nothing this run never wrote.
std::string published;  // the file's content this run wrote; guarded by handover_mutex

std::string HandOverFile() {
  return support::RunDirectory() + support::kPathSeparator + ".lanxfer-handover";
}

// Made once a run, from the system's random source.
const std::string& Secret() {
  // The static initializer runs once, on the first call, giving 32 hex digits; publisher and route
  // therefore compare against the same value.
  static const std::string secret = [] {
    std::random_device random;
    std::string text;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) text += digits[random() % 16];
    return text;
  }();
  return secret;
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool SameSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

void PublishHandOver(std::uint16_t port) {
  if (port == 0) return;
  const std::string content = std::to_string(port) + " " + Secret() + "\r\n";
  // The lock keeps the file write and `published` in step with WithdrawHandOver.
  std::lock_guard<std::mutex> guard(handover_mutex);
  if (platform::WritePrivateFile(HandOverFile(), content)) published = content;
}

void WithdrawHandOver() {
  std::lock_guard<std::mutex> guard(handover_mutex);
  if (published.empty()) return;
  // Another run may have taken the folder over since; its file stays.
  if (support::ReadWholeFile(HandOverFile()) == published) support::RemoveFile(HandOverFile());
  published.clear();
}

bool HandOverToRunning(const std::vector<std::string>& gbk_paths) {
  const std::string content = support::ReadWholeFile(HandOverFile());
  const std::size_t space = content.find(' ');
  // The port text must be one to five characters before the space; "8080 3fa…" gives space 4.
  if (space == std::string::npos || space == 0 || space > 5) return false;
  const int port = std::atoi(content.substr(0, space).c_str());
  std::string secret = content.substr(space + 1);
  // Drops the CR LF that PublishHandOver appends, leaving the bare hex secret.
  secret = secret.substr(0, secret.find_first_of("\r\n"));
  if (port <= 0 || port > 65535 || secret.empty()) return false;
  std::string body;
  for (const std::string& path : gbk_paths) body += path + "\r\n";
  const std::string request = "POST /zhuanjiao HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n" + std::string(kSecretHeader) + ": " + secret +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer;
  if (!platform::ExchangeWithLoopback(static_cast<std::uint16_t>(port), request, answer,
                                      kHandOverTimeoutMs)) {
    return false;
  }
  const std::size_t blank = answer.find("\r\n\r\n");
  // The answer counts as taken only when its body is exactly "ok", as HandOverRoute sends; any
  // other answer gives false.
  return blank != std::string::npos && answer.substr(blank + 4) == "ok";
}

std::vector<std::string> SplitPaths(std::string_view body) {
  std::vector<std::string> paths;
  // For "a\r\nb\n\nc", the lines are a, b, an empty one (dropped) and c. A last line without a
  // newline is still kept before the npos break.
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) paths.emplace_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return paths;
}

http::RouteOutcome HandOverRoute(const http::Request& request) {
  std::string_view given, length;
  // Content-Length must equal the received body size in plain decimal, so "010" fails. The client
  // must also be loopback and send the exact secret.
  if (!http::HeaderValue(request.head, "Content-Length", length) ||
      length != std::to_string(request.body.size()) ||
      !IsLoopback(http::RemoteAddressOf(request.server, request.id)) ||
      !http::HeaderValue(request.head, kSecretHeader, given) || !SameSecret(given, Secret())) {
    return http::Refuse(request);
  }
  const std::vector<std::string> paths = SplitPaths(request.body);
  // A body of only blank lines is refused rather than answered "ok".
  if (paths.empty()) return http::Refuse(request);
  SharePaths(paths);
  http::SendToConnection(request.server, request.id, http::BuildResponse("ok"));
  return http::RouteOutcome::kAnswered;
}

}  // namespace sharing
