#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "transfer/partial_record.hpp"

// Resume of a broken upload, in two requests beside the fresh upload:
//   GET /xuchuan?file=NAME&size=N&modified=T            -> the bytes held for (NAME, N, T)
//   POST /xuchuan?file=NAME&size=N&modified=T&offset=K  -> body: the file's bytes from K on
// NAME is escaped as in the fresh upload; N, T and K are decimal. Both carry the upload's
// X-Upload-Token: a partial answers and continues only for the token that made it (any
// other, or none, is told 0 and its append is closed). A refused request is closed.

namespace transfer {

constexpr std::string_view kResumeQueryRouteText = "GET /xuchuan?";
constexpr std::string_view kResumeAppendRouteText = "POST /xuchuan?";

/// The fields of a resume request line. False when one is missing or malformed: a name
/// that is not safe, a size or offset that is not decimal, a modified time that is neither
/// empty nor decimal, or (when `with_offset`) an offset above the size.
bool ParseResumeQuery(std::string_view request_line, bool with_offset, PartialIdentity& identity,
                      std::int64_t& offset);

/// GET /xuchuan?: answers the decimal count of bytes held for the identity.
http::RouteOutcome ResumeQueryRoute(const http::Request& request);
/// POST /xuchuan?: continues the identity's partial from the offset with the raw body.
http::RouteOutcome ResumeAppendRoute(const http::Request& request);

}  // namespace transfer
