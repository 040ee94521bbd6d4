/*
 * Forwards status text to the installed sink, which is copied under status_mutex and called
 * outside it, so a slow sink holds no lock; without a sink the text is dropped.
 */
#include "support/status_label.hpp"

#include <mutex>

namespace support {
namespace {
std::mutex status_mutex;
std::function<void(std::string)> status_sink;  // guarded by status_mutex
}  // namespace

void SetStatusText(const std::string& text) {
  std::function<void(std::string)> sink;
  {
    std::lock_guard<std::mutex> guard(status_mutex);
    sink = status_sink;
  }
  if (sink) sink(text);
}

void SetStatusSink(std::function<void(std::string)> sink) {
  std::lock_guard<std::mutex> guard(status_mutex);
  status_sink = std::move(sink);
}

}  // namespace support
