#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

/// The CRC-32 of ZIP and PNG (polynomial 0xEDB88320) of `size` bytes, continuing `crc` (0 to
/// begin). Where the system has a fast routine (libdeflate's on Linux) it runs that one, else the
/// portable table routine below.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

/// The same checksum by sixteen table lookups per 16 bytes: portable, a few GB/s.
std::uint32_t Crc32Portable(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace platform
