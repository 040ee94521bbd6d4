/*
 * Answers the page's batch question. ParseBatchQuestion turns the body into one entry per
 * newline-ended line. AnswerBatchQuestion checks each entry against a name index of the download
 * folder and asks HeldBytesOfEach for the resume bytes of the files still to send. BatchAnswerJson
 * writes the numbers in entry order. BatchQuestionRoute runs these steps in that order, adds the
 * count of -1 answers to the client's batch in the ledger, then sends the JSON. BatchEndRoute
 * reads the client's address before the success route answers, then ends that client's batch.
 */
#include "transfer/batch_question.hpp"

#include <unordered_map>

#include "http/page_routes.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "platform/files.hpp"
#include "platform/encoding.hpp"
#include "support/file_system.hpp"
#include "support/safe_name.hpp"
#include "transfer/batch_ledger.hpp"
#include "transfer/file_time.hpp"
#include "transfer/upload_receiver.hpp"

namespace transfer {
namespace {

// These two negative answers cannot be confused with a byte count, which the header gives as 0 or
// more.
constexpr std::int64_t kAlreadyHere = -1;
constexpr std::int64_t kNotStorable = -2;

// What an X-Upload-Token may be, or empty; OwnerOfToken judges its length.
bool IsToken(std::string_view text) {
  // An empty token passes, meaning the upload has none.
  if (text.size() > 128) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Cuts the next field, up to its tab, off the front of `line`.
bool TakeField(std::string_view& line, std::string_view& field) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  field = line.substr(0, tab);
  line.remove_prefix(tab + 1);
  return true;
}

// A line needs three tabs and a non-empty remainder. For example, "5\t\t\tb.txt" gives size 5, an
// empty time, no token and the name "b.txt".
bool ParseLine(std::string_view line, BatchEntry& entry) {
  std::string_view size, modified, token;
  if (!TakeField(line, size) || !TakeField(line, modified) || !TakeField(line, token) ||
      line.empty() || !ParseDecimal(size, entry.identity.size) || !IsModifiedText(modified) ||
      !IsToken(token)) {
    return false;
  }
  entry.identity.modified = std::string(modified);
  entry.token = std::string(token);
  entry.identity.owner = OwnerOfToken(token);
  // The name, last, is everything after the third tab; it may hold tabs itself.
  // A name GBK cannot hold reaches the upload in an escaped form of the page's making: it
  // is left empty here, to be neither found nor refused.
  std::u16string units;
  // The name goes from UTF-8 to UTF-16, then to GBK, both strictly; a failure at either step
  // clears it.
  if (!platform::MultiByteToUtf16(line, platform::kUtf8CodePage, platform::Conversion::kStrict, units) ||
      !platform::Utf16ToMultiByte(units, platform::kGbkCodePage, platform::Conversion::kStrict,
                                  entry.identity.name)) {
    entry.identity.name.clear();
  }
  // An empty name stays storable, so AnswerBatchQuestion leaves its answer at 0 rather than -2.
  entry.storable = entry.identity.name.empty() || support::IsSafeFileName(entry.identity.name);
  return true;
}

}  // namespace

bool ParseBatchQuestion(std::string_view body, std::vector<BatchEntry>& entries) {
  entries.clear();
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    BatchEntry entry;
    // A last line without '\n' fails the whole body, and the cleared list means nothing is taken.
    // An empty body succeeds with no entries.
    if (end == std::string_view::npos || !ParseLine(body.substr(0, end), entry)) {
      entries.clear();
      return false;
    }
    entries.push_back(std::move(entry));
    body.remove_prefix(end + 1);
  }
  return true;
}

std::vector<std::int64_t> AnswerBatchQuestion(const std::vector<BatchEntry>& entries) {
  const std::string folder = support::DownloadDirectory();
  std::vector<platform::FileFacts> listed;
  platform::ListFileFacts(folder, listed);
  std::unordered_map<std::string_view, const platform::FileFacts*> by_name;
  by_name.reserve(listed.size());
  // The map's keys view the names inside `listed`, so `listed` must outlive it. Among equal names,
  // emplace keeps the first.
  for (const platform::FileFacts& facts : listed) by_name.emplace(facts.name, &facts);
  // Whether times are compared coarsely is asked once per folder, and only when there are entries.
  const bool coarse = !entries.empty() && platform::HasCoarseFileTimes(folder);

  // Answers start at 0, which is what unstorable-free entries with an empty name keep.
  std::vector<std::int64_t> answers(entries.size(), 0);
  std::vector<PartialIdentity> asked;  // the files to send, whose partials are looked up
  std::vector<std::size_t> asked_at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PartialIdentity& identity = entries[i].identity;
    if (!entries[i].storable) {
      answers[i] = kNotStorable;
      continue;
    }
    if (identity.name.empty()) continue;
    auto found = by_name.find(identity.name);
    std::int64_t asked_ms = 0;
    if (found != by_name.end() && found->second->size == identity.size &&
        ParseDecimal(identity.modified, asked_ms) &&
        SameFileTime(found->second->modified_ms, asked_ms, coarse)) {
      answers[i] = kAlreadyHere;
      continue;
    }
    asked.push_back(identity);
    asked_at.push_back(i);
  }
  // `held` follows the order of `asked`, and asked_at maps it back. For example, if entry 0 is
  // already here and entry 1 is asked, asked_at is {1}, so held[0] becomes answers[1].
  const std::vector<std::int64_t> held = HeldBytesOfEach(asked);
  for (std::size_t k = 0; k < held.size(); ++k) answers[asked_at[k]] = held[k];
  return answers;
}

std::string BatchAnswerJson(const std::vector<std::int64_t>& answers) {
  std::string json = "{\"files\":[";
  json.reserve(json.size() + answers.size() * 3 + 2);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) json += ',';
    json += std::to_string(answers[i]);
  }
  return json + "]}";
}

http::RouteOutcome BatchQuestionRoute(const http::Request& request) {
  std::vector<BatchEntry> entries;
  if (http::GateRefuses(request) || !ParseBatchQuestion(request.body, entries))
    return http::Refuse(request);
  const std::vector<std::int64_t> answers = AnswerBatchQuestion(entries);
  std::int64_t skipped = 0;
  // Only -1 answers count as skipped. Files answered with held bytes are still sent.
  for (std::int64_t answer : answers) skipped += answer == kAlreadyHere ? 1 : 0;
  NoteBatchQuestion(http::RemoteAddressOf(request.server, request.id), skipped);
  http::SendToConnection(request.server, request.id,
                         http::BuildResponse(BatchAnswerJson(answers), "",
                                             "Content-Type: application/json; charset=utf-8\r\n"
                                             "Cache-Control: no-store\r\n"));
  return http::RouteOutcome::kAnswered;
}

http::RouteOutcome BatchEndRoute(const http::Request& request) {
  const std::string client = http::RemoteAddressOf(request.server, request.id);
  // The address is read before the success route answers, and the batch ends after it.
  const http::RouteOutcome outcome = http::BatchFinishedRoute(request);
  EndBatchOf(client);
  return outcome;
}

}  // namespace transfer
