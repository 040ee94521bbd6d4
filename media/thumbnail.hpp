#pragma once
#include <string>

namespace media {

/// The long side of a thumbnail, in pixels: two columns of a phone's screen at its density.
constexpr int kThumbnailLongSide = 320;

/// The thumbnail of the image file at `path` (GBK) as JPEG bytes, upright as its EXIF
/// orientation says; "" when the file is no image this build can read. A JPEG's own
/// embedded EXIF thumbnail is taken as it stands when the photo needs no turning and the
/// thumbnail has the photo's shape (no bars); else the file is decoded, scaled down while
/// it is decoded where the decoder can, and averaged down to the long side. Thread safe;
/// slow (tens of milliseconds): run it off the network threads.
std::string MakeThumbnail(const std::string& path);

}  // namespace media
