#include "transfer/resume_routes.hpp"

#include "http/header_fields.hpp"
#include "http/response_writer.hpp"
#include "http/send_response.hpp"
#include "support/encoding.hpp"
#include "support/safe_name.hpp"
#include "support/shared_state.hpp"
#include "transfer/multipart_reader.hpp"
#include "transfer/partial_record.hpp"
#include "transfer/upload_query.hpp"
#include "transfer/upload_receiver.hpp"

namespace transfer {
namespace {

// The value of field `name` in `query`, compared whole: no name matches inside another, and
// a name holding "=" cannot pose as a field (the page escapes "&" in names).
bool ExactField(std::string_view query, std::string_view name, std::string_view& value) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view field = query.substr(0, end);
    if (field.size() > name.size() && field.substr(0, name.size()) == name &&
        field[name.size()] == '=') {
      value = field.substr(name.size() + 1);
      return true;
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return false;
}

// The upload's owner from its X-Upload-Token; "" when it sent none (or a malformed one).
std::string OwnerOf(const http::Request& request) {
  std::string_view token;
  return http::HeaderValue(request.head, "X-Upload-Token", token) ? OwnerOfToken(token) : "";
}

}  // namespace

bool ParseResumeQuery(std::string_view request_line, bool with_offset, PartialIdentity& identity,
                      std::int64_t& offset) {
  std::string query = RequestQueryOf(request_line);
  std::string_view name, size, modified, offset_text = "0";
  if (!ExactField(query, "file", name) || !ExactField(query, "size", size) ||
      (with_offset && !ExactField(query, "offset", offset_text))) {
    return false;
  }
  ExactField(query, "modified", modified);  // absent: no modified time, as from curl
  identity.name = support::UrlDecode(std::string(name));
  identity.modified = std::string(modified);
  return support::IsSafeFileName(identity.name) && IsModifiedText(modified) &&
         ParseDecimal(size, identity.size) && ParseDecimal(offset_text, offset) &&
         offset <= identity.size;
}

http::RouteOutcome ResumeQueryRoute(const http::Request& request) {
  PartialIdentity identity;
  std::int64_t offset = 0;
  if (http::GateRefuses(request) ||
      !ParseResumeQuery(http::RequestLine(request), false, identity, offset)) {
    return http::Refuse(request);
  }
  identity.owner = OwnerOf(request);
  http::SendToConnection(request.server, request.id,
                         http::BuildResponse(std::to_string(HeldBytes(identity))));
  return http::RouteOutcome::kAnswered;
}

http::RouteOutcome ResumeAppendRoute(const http::Request& request) {
  support::Shared.responded_flag = 0;
  PartialIdentity identity;
  std::int64_t offset = 0, length = 0;
  std::string_view value;
  if (http::GateRefuses(request) ||
      !ParseResumeQuery(http::RequestLine(request), true, identity, offset)) {
    return http::Refuse(request);
  }
  // Only the upload that made a partial continues it: an append without a token has none.
  identity.owner = OwnerOf(request);
  if (identity.owner.empty()) return http::Refuse(request);
  // The body is the rest of the file exactly; a chunked one is measured as it is decoded.
  bool chunked = http::HeaderValue(request.head, "Transfer-Encoding", value);
  if (!chunked && (!http::HeaderValue(request.head, "Content-Length", value) ||
                   !ParseDecimal(value, length) || length != identity.size - offset)) {
    return http::Refuse(request);
  }
  return StartUpload(request, identity, nullptr, offset);
}

}  // namespace transfer
