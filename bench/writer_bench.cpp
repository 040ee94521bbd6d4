// Throughput of the mapped writer against plain buffered writes of the same 64 KiB pieces.
// Usage: writer_bench [MiB, default 1024] [directory, default the temp directory]
// Neither side syncs to disk: both measure the way into the page cache, close included.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer/mapped_writer.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPiece = 64 * 1024;
constexpr int kRounds = 2;

// Every piece carries its index, so a misplaced piece is caught by the check.
void Stamp(std::string& piece, std::int64_t index) { std::memcpy(&piece[0], &index, sizeof index); }

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MappedRun(const fs::path& path, std::int64_t pieces, std::string piece) {
  auto start = std::chrono::steady_clock::now();
  std::int32_t handle = transfer::OpenWriter(path.string(), transfer::kCreateAlways);
  for (std::int64_t i = 0; i < pieces && handle != 0; ++i) {
    Stamp(piece, i);
    if (!transfer::WriteBytes(handle, piece)) return -1;
  }
  std::int64_t written = transfer::GetWrittenSize(handle);
  transfer::CloseWriter(handle);
  double seconds = Seconds(start);
  return written == pieces * static_cast<std::int64_t>(kPiece) ? seconds : -1;
}

double PlainRun(const fs::path& path, std::int64_t pieces, std::string piece) {
  auto start = std::chrono::steady_clock::now();
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return -1;
  for (std::int64_t i = 0; i < pieces; ++i) {
    Stamp(piece, i);
    if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) break;
  }
  std::fclose(file);
  return Seconds(start);
}

// The file is exactly as long as the pieces, and every 1024th piece and the last (past 4 GiB
// on a soak run) hold the right bytes.
bool Check(const fs::path& path, std::int64_t pieces, std::string piece) {
  std::error_code error;
  if (fs::file_size(path, error) != static_cast<std::uintmax_t>(pieces) * kPiece) return false;
  std::ifstream in(path, std::ios::binary);
  std::string read(kPiece, '\0');
  auto piece_ok = [&](std::int64_t index) {
    in.seekg(static_cast<std::streamoff>(index * static_cast<std::int64_t>(kPiece)));
    in.read(&read[0], kPiece);
    Stamp(piece, index);
    return in.good() && read == piece;
  };
  for (std::int64_t i = 0; i < pieces; i += 1024) {
    if (!piece_ok(i)) return false;
  }
  return piece_ok(pieces - 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  if (mib <= 0) return std::printf("usage: writer_bench [MiB] [directory]\n"), 2;
  std::int64_t pieces = mib * 1024 * 1024 / static_cast<std::int64_t>(kPiece);
  std::string piece(kPiece, '\0');
  for (std::size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<char>(i * 131 + 7);
  fs::path mapped = dir / "writer_bench_mapped.bin";
  fs::path plain = dir / "writer_bench_plain.bin";

  double best_mapped = 1e300, best_plain = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    double m = MappedRun(mapped, pieces, piece);
    bool ok = m > 0 && Check(mapped, pieces, piece);
    fs::remove(mapped);
    double p = PlainRun(plain, pieces, piece);
    fs::remove(plain);
    if (!ok || p <= 0)
      return std::printf("round %d failed (mapped %s)\n", round, ok ? "ok" : "bad"), 1;
    std::printf("round %d: mapped %.0f MiB/s, plain %.0f MiB/s\n", round, mib / m, mib / p);
    if (m < best_mapped) best_mapped = m;
    if (p < best_plain) best_plain = p;
  }
  std::printf(
      "%lld MiB in 64 KiB pieces, best of %d: WriteBytes %.0f MiB/s, fwrite %.0f MiB/s, "
      "ratio %.2f\n",
      static_cast<long long>(mib), kRounds, mib / best_mapped, mib / best_plain,
      best_plain / best_mapped);
  return 0;
}
