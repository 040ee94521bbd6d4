#include "support/log_box.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "support/encoding.hpp"

// Lock order: sink_mutex is held only to copy or replace the sink, never while a sink runs,
// so a sink may itself log or block without deadlocking other threads. stdout_mutex keeps
// lines from two threads from interleaving in the default sink.

namespace support {
namespace {

using Sink = std::function<void(std::string)>;

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;  // guarded by sink_mutex; null: default sink

std::mutex stdout_mutex;

// Terminals get UTF-8, and "\n" alone: stdio adds the "\r" where the platform wants one.
void WriteToStdout(std::string text) {
  std::string utf8 = GbkToUtf8(text);
  std::string line;
  line.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    line.push_back(utf8[i]);
  }
  std::lock_guard<std::mutex> lock(stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void AppendLog(std::string_view text) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink = current_sink;
  }
  if (sink) {
    (*sink)(std::string(text));
  } else {
    WriteToStdout(std::string(text));
  }
}

void SetLogSink(std::function<void(std::string)> sink) {
  std::shared_ptr<const Sink> replacement;
  if (sink) replacement = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard<std::mutex> lock(sink_mutex);
  current_sink = std::move(replacement);
}

}  // namespace support
