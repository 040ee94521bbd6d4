// Throughput of the multipart file reader: 256 MiB of file data in 64 KiB chunks, once
// random and once dense with CR LF and dashes (every byte near a delimiter candidate).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "transfer/multipart_reader.hpp"

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTotal = 256u * 1024 * 1024;

double MegabytesPerSecond(const std::string& pool, std::size_t& delivered) {
  const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW1";
  transfer::MultipartFileReader reader(boundary);
  auto sink = [&](std::string_view bytes) { delivered += bytes.size(); };
  reader.Feed("--" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n",
              sink);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t fed = 0; fed < kTotal; fed += kChunk) {
    reader.Feed(std::string_view(pool).substr(fed % pool.size(), kChunk), sink);
  }
  reader.Feed("\r\n--" + boundary + "--\r\n", sink);
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return kTotal / seconds.count() / 1e6;
}

}  // namespace

int main() {
  std::mt19937_64 random(42);
  std::string pool(16 * kChunk, '\0');  // 1 MiB, reused as the chunks go by
  for (char& c : pool) c = static_cast<char>(random());
  std::string dense(pool.size(), '\0');
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = "\r\n--x"[random() % 5];

  std::size_t delivered = 0;
  std::printf("random data: %.0f MB/s\n", MegabytesPerSecond(pool, delivered));
  std::printf("CR LF dense: %.0f MB/s\n", MegabytesPerSecond(dense, delivered));
  return delivered == 2 * kTotal ? 0 : 1;
}
