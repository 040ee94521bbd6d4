#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "transfer/partial_record.hpp"

// The batch question: before a batch, the page asks once which of its files download/
// already holds, and how much of each the PC holds for a resume.
//   POST /yiyou HTTP/1.1   body (UTF-8): one line per file, "SIZE\tMODIFIED\tTOKEN\tNAME\n"
//   answer (application/json): {"files":[A1,A2,...]}, one number per line in its order:
//     -1  download/ holds NAME with that size and modification time: not sent again
//     -2  the name cannot be stored here (the upload would be refused)
//     N   the bytes held for a resume of that file (0: none)
// MODIFIED is File.lastModified (decimal ms, may be empty), TOKEN the upload's X-Upload-Token
// (hex, may be empty): only the partials of that token are answered, as for GET /xuchuan. Times are compared to the whole second, to 2 seconds on FAT volumes.

namespace transfer {

constexpr std::string_view kBatchQuestionRouteText = "POST /yiyou HTTP/1.1";
/// The most a question may hold: 16 MiB, some 100,000 files.
constexpr std::size_t kBatchQuestionMaxBytes = 16 << 20;

/// One file of a question.
struct BatchEntry {
  PartialIdentity identity;  // name in GBK; owner from the token
  std::string token;         // hex, "" when none
  bool storable = true;      // a name the upload would accept
};

/// The files of a question's body. False, with nothing taken, when any line is malformed
/// (no four fields, a size that is not decimal, a time neither empty nor decimal, a token
/// that is not hex of at most 128 digits, an empty name) or the last line is unended.
/// A name that is not safe comes back not storable; one that does not convert to GBK
/// comes back empty (answered 0).
bool ParseBatchQuestion(std::string_view body, std::vector<BatchEntry>& entries);

/// The answer's numbers for `entries` against download/ and the partials held.
std::vector<std::int64_t> AnswerBatchQuestion(const std::vector<BatchEntry>& entries);

/// {"files":[...]} of the numbers.
std::string BatchAnswerJson(const std::vector<std::int64_t>& answers);

/// POST /yiyou: answers the question in the request's (whole) body.
http::RouteOutcome BatchQuestionRoute(const http::Request& request);

}  // namespace transfer

namespace transfer {

/// GET /yinchang/success: the page's end of a batch. The success page and its log line as
/// ever, then the summary of the client's batch.
http::RouteOutcome BatchEndRoute(const http::Request& request);

}  // namespace transfer
