#include "platform/checksum.hpp"

namespace platform {

// Windows has no CRC routine of its own worth calling (ntdll's goes a byte at a time).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return Crc32Portable(crc, data, size);
}

}  // namespace platform
