/*
 * Computes the SHA-256 of a byte string through the Windows CNG (BCrypt) provider and returns it
 * as 64 lowercase hex digits, or an empty string when any CNG step fails.
 */
#include "platform/digest.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace platform {

std::string Sha256Hex(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  // The && chain stops at the first failing step, and the handles opened before it are still
  // released below.
  bool made = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                                         nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash,
                                            reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                            static_cast<ULONG>(bytes.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!made) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high nibble first: 0xA5 becomes "a5".
  for (unsigned char b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace platform
