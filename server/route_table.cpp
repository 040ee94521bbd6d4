#include "server/route_table.hpp"

#include "gallery/gallery_routes.hpp"
#include "http/page_assets.hpp"
#include "http/page_routes.hpp"
#include "media/thumbnail_route.hpp"
#include "sharing/handover.hpp"
#include "speedtest/speed_routes.hpp"
#include "support/text_search.hpp"
#include "texts/text_routes.hpp"
#include "texts/text_store.hpp"
#include "transfer/batch_question.hpp"
#include "transfer/download_routes.hpp"
#include "transfer/resume_routes.hpp"
#include "transfer/upload_receiver.hpp"

namespace server {
namespace {

// The order decides between texts that share a beginning: "GET /download HTTP/1.1" before
// "GET /download/", and an upload's request line (which holds "&file_size=") before every
// GET route but the first two. The resume routes come before the upload's: a name in their
// query cannot then pose as "&file_size=".
const Route kRoutes[] = {
    {"GET / HTTP/1.1", http::RootRoute},
    {"GET /favicon.ico HTTP/1.1", http::IconRoute},
    // The query only reads, but its answer starts an append, and tells another site what is held.
    {transfer::kResumeQueryRouteText, transfer::ResumeQueryRoute, Askers::kOwnPages},
    {transfer::kResumeAppendRouteText, transfer::ResumeAppendRoute, Askers::kOwnPages},
    // The batch question: what download/ already holds of a batch's files, and what is held
    // for their resumes; it starts a batch.
    {transfer::kBatchQuestionRouteText, transfer::BatchQuestionRoute, Askers::kOwnPages,
     transfer::kBatchQuestionMaxBytes},
    {transfer::kUploadRouteText, transfer::UploadStartRoute, Askers::kOwnPages},
    {"GET /success HTTP/1.1", http::SuccessRoute},
    {"GET /download HTTP/1.1", transfer::ListingRoute},
    {transfer::kDownloadRouteText, transfer::DownloadRoute},
    {"GET /yinchang/success HTTP/1.1", transfer::BatchEndRoute},
    {transfer::kDeleteOneRouteText, transfer::DeleteOneRoute, Askers::kOwnPages},
    {transfer::kDeleteAllRouteText, transfer::DeleteAllRoute, Askers::kOwnPages},
    {"GET /banyunwenjian", transfer::MovePageRoute},
    // The speed test.
    {speedtest::kSpeedPageRouteText, speedtest::SpeedPageRoute},
    // Changes no file, but no other site may make a browser send it 256 MiB.
    {speedtest::kSpeedUploadRouteText, speedtest::SpeedUploadRoute, Askers::kOwnPages},
    {speedtest::kSpeedDownloadRouteText, speedtest::SpeedDownloadRoute},
    {speedtest::kSpeedRecordRouteText, speedtest::SpeedRecordRoute},
    {http::kPageAssetRouteText, http::PageAssetRoute},
    // The gallery: its page, its JSON list, the ZIP of the folder or of a selection.
    {gallery::kGalleryPageRouteText, gallery::GalleryPageRoute},
    {gallery::kGalleryListRouteText, gallery::GalleryListRoute},
    {gallery::kZipRouteText, gallery::ZipRoute},
    // Thumbnails of download/'s images, for the gallery.
    {media::kThumbnailRouteText, media::ThumbnailRoute},
    // A try from another site would count toward the lockout, and whether the connection
    // closes would tell that site a right guess from a wrong one.
    {"GET /?password=", http::PasswordRoute, Askers::kOwnPages},
    // Texts both ways, and paths handed over by a second start; their bodies come whole.
    {texts::kSendTextRouteText, texts::SendTextRoute, Askers::kOwnPages, texts::kMaxTextBytes},
    {texts::kNewestTextsRouteText, texts::NewestTextsRoute},
    {sharing::kHandOverRouteText, sharing::HandOverRoute, Askers::kOwnPages, sharing::kMaxHandOverBytes},
};

}  // namespace

const Route* MatchRoute(std::string_view packet_text) {
  for (const Route& route : kRoutes) {
    if (support::FindText(packet_text, route.text, 1, true) != -1) return &route;
  }
  return nullptr;
}

}  // namespace server
