#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "transfer/partial_record.hpp"

// Uploads belong to their connection: the connection that sent an upload's request head
// owns it, and every later byte it sends is that upload's body. Several uploads run at once,
// each into its own partial file (transfer/partial_store.hpp), which replaces the real name
// only when complete. UploadLock guards UploadTable and every record in it; the mapped
// writer's entry locks nest inside it. Lock order: UploadLock -> writer entry -> writer table.

namespace transfer {

/// The upload's route text: an upload's request line is the one that holds it.
constexpr std::string_view kUploadRouteText = "&file_size=";

class MultipartFileReader;

/// Route for a request head whose query holds "&file_size=": checks the password, the name
/// and the boundary, starts a partial and takes the body bytes that came with it.
http::RouteOutcome UploadStartRoute(const http::Request& request);

/// Starts an upload of `identity` whose body follows `request`'s head: multipart when
/// `reader` is given, else the raw bytes from `offset` on. Offset 0 starts a new partial;
/// a larger one continues the partial of that identity holding at least that many bytes
/// (taken from an upload still writing it, whose connection is then closed). Closes the
/// connection, changing nothing, when no partial fits or the body's framing is refused.
http::RouteOutcome StartUpload(const http::Request& request, const PartialIdentity& identity,
                                 std::unique_ptr<MultipartFileReader> reader, std::int64_t offset);

/// The bytes held for `identity`: the most any of its partials holds, 0 when none.
std::int64_t HeldBytes(const PartialIdentity& identity);

/// HeldBytes of each identity, in their order, from one look at the partials.
std::vector<std::int64_t> HeldBytesOfEach(const std::vector<PartialIdentity>& identities);

/// Later bytes of the upload owned by connection `id`. Runs on a worker thread.
void ReceiveUploadData(net::TcpServer& server, net::ConnectionId id, std::string_view data);

/// Ends the upload of a connection that went away: its partial stays for a resume.
void EndUploadOfConnection(net::ConnectionId id);

/// Empties UploadTable. Partials are closed and kept, so a resume can continue them;
/// connections still sending are closed when their next bytes come.
void ClearUploadTable();

/// The watchdog's cleanup of idle uploads: closes every upload's partial (kept for a
/// resume), empties the table and zeroes UploadPacketCount. False (doing nothing) when the
/// table is empty.
bool AbandonUploads();

}  // namespace transfer
