#include "qr/reed_solomon.hpp"

namespace qr {
namespace {

constexpr int kFieldPolynomial = 0x11D;

// Coefficients of prod (x + alpha^i), i < degree, highest power first, with the leading 1
// dropped because every generator is monic.
std::vector<std::uint8_t> Generator(int degree) {
  std::vector<std::uint8_t> poly{1};
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    std::vector<std::uint8_t> next(poly.size() + 1, 0);
    for (std::size_t k = 0; k < poly.size(); ++k) {
      next[k] ^= poly[k];                             // poly * x
      next[k + 1] ^= GaloisMultiply(poly[k], root);  // poly * root; minus is plus here
    }
    poly.swap(next);
    root = GaloisMultiply(root, 2);
  }
  poly.erase(poly.begin());
  return poly;
}

}  // namespace

std::uint8_t GaloisMultiply(std::uint8_t a, std::uint8_t b) {
  int product = 0;
  for (int bit = 7; bit >= 0; --bit) {
    product = (product << 1) ^ ((product >> 7) * kFieldPolynomial);
    if ((b >> bit) & 1) product ^= a;
  }
  return static_cast<std::uint8_t>(product);
}

std::vector<std::uint8_t> ReedSolomonRemainder(const std::vector<std::uint8_t>& data,
                                               int ecc_count) {
  if (ecc_count <= 0) return {};
  const std::vector<std::uint8_t> generator = Generator(ecc_count);
  std::vector<std::uint8_t> remainder(ecc_count, 0);
  for (std::uint8_t byte : data) {
    const std::uint8_t factor = byte ^ remainder[0];
    remainder.erase(remainder.begin());
    remainder.push_back(0);
    for (int i = 0; i < ecc_count; ++i) remainder[i] ^= GaloisMultiply(generator[i], factor);
  }
  return remainder;
}

}  // namespace qr
