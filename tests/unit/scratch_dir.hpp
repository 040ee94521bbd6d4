#pragma once
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "support/encoding.hpp"
#include "support/file_system.hpp"

namespace test_support {

/// A fresh directory under the system's temp folder, removed with everything in it at the
/// end of the test. `Path()` gives it as GBK text, `Fs()` as a filesystem path.
class ScratchDir {
 public:
  ScratchDir() {
    std::mt19937_64 random(std::random_device{}() ^
                           std::chrono::steady_clock::now().time_since_epoch().count());
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs_ = std::filesystem::temp_directory_path(ec) /
            ("lanxfer-test-" + std::to_string(random() % 1000000000));
      if (std::filesystem::create_directory(fs_, ec)) break;
    }
    gbk_ = support::Utf8ToGbk(fs_.u8string());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(fs_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return gbk_; }
  const std::filesystem::path& Fs() const { return fs_; }
  /// GBK path of `name` directly inside the directory.
  std::string Join(const std::string& name) const { return gbk_ + support::kPathSeparator + name; }

 private:
  std::filesystem::path fs_;
  std::string gbk_;
};

}  // namespace test_support
