#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "server/route_table.hpp"

// Uploads belong to their connection: the connection that sent an upload's request head
// owns it, and every later byte it sends is that upload's body. Several uploads run at once,
// each into its own file. UploadLock guards UploadTable and every record in it; the mapped
// writer's entry locks nest inside it. Lock order: UploadLock -> writer entry -> writer table.

namespace transfer {

/// Route for a request head whose query holds "&file_size=": checks the password, the name
/// and the boundary, creates the target file and takes the body bytes that came with it.
server::RouteOutcome UploadStartRoute(const server::Request& request);

/// Later bytes of the upload owned by connection `id`. Runs on a worker thread.
void ReceiveUploadData(net::TcpServer& server, net::ConnectionId id, std::string_view data);

/// Ends the upload of a connection that went away: its file is closed, what arrived stays.
void EndUploadOfConnection(net::ConnectionId id);

/// Empties UploadTable. Open files are closed, so what arrived stays on disk and no file
/// handle is left behind; connections still sending are closed when their next bytes come.
void ClearUploadTable();

/// The watchdog's cleanup of idle uploads: closes every upload's file, empties the table and
/// zeroes UploadPacketCount. Returns false (doing nothing) when the table is empty.
bool AbandonUploads();

}  // namespace transfer
