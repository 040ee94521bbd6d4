#include "platform/checksum.hpp"

#include <libdeflate.h>

namespace platform {

// libdeflate picks a carry-less-multiply routine where the processor has one: about ten
// times zlib's table routine, so a ZIP is sent nearly as fast as a plain download.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace platform
