#pragma once
#include <cstdint>
#include <vector>

namespace qr {

/// Multiplies two elements of GF(256) reduced by x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t GaloisMultiply(std::uint8_t a, std::uint8_t b);

/// The `ecc_count` error-correction codewords of one block: the remainder of data * x^n
/// divided by the generator whose roots are alpha^0 .. alpha^(n-1).
std::vector<std::uint8_t> ReedSolomonRemainder(const std::vector<std::uint8_t>& data,
                                               int ecc_count);

}  // namespace qr
