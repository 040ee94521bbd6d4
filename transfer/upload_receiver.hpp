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
// only when complete. A partial belongs to the upload that made it: the upload's token
// (X-Upload-Token) is kept as a hash, and only the same token continues it; an upload
// without one cannot be resumed. Broken uploads' partials rest in an in-memory index
// (transfer/partial_index.hpp), so no request reads the partial folder.
// UploadLock guards UploadTable and the index; each upload record has a lock of its own over
// its partial, so uploads write side by side. Lock order: a record's lock -> UploadLock, and
// a record's lock -> writer entry -> writer table.

namespace transfer {

/// The upload's route text: an upload's request line is the one that holds it.
constexpr std::string_view kUploadRouteText = "&file_size=";

class MultipartFileReader;

/// Route for a request head whose query holds "&file_size=": checks the password, the name
/// and the boundary, starts a partial and takes the body bytes that came with it.
http::RouteOutcome UploadStartRoute(const http::Request& request);

/// Starts an upload of `identity` whose body follows `request`'s head: multipart when
/// `reader` is given, else the raw bytes from `offset` on. Offset 0 starts a new partial;
/// a larger one continues the partial of that identity (its owner included) holding at
/// least that many bytes (taken from an upload still writing it, whose connection is then
/// closed). Closes the connection, changing nothing, when no partial fits, the identity has
/// no owner, a folder has the name or the body's framing is refused. A request that fails
/// later leaves the partial at the count it held before it.
http::RouteOutcome StartUpload(const http::Request& request, const PartialIdentity& identity,
                                 std::unique_ptr<MultipartFileReader> reader, std::int64_t offset);

/// The bytes held for `identity`: the most any of its partials holds, 0 when none (always
/// for an identity without an owner).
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

/// Sweeps the partial folder (SweepPartials) and builds the index of resting partials from
/// what stays, applying its caps. At start and the daily restart, while no upload runs.
void IndexPartials();

/// The watchdog's cleanup of idle uploads: closes every upload's partial (kept for a
/// resume), empties the table and zeroes UploadPacketCount. False (doing nothing) when the
/// table is empty.
bool AbandonUploads();

}  // namespace transfer
