#include "sharing/share_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>

#include "sharing/share_file.hpp"
#include "sharing/share_list.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"

// Lock order: queue_mutex is a leaf; it is never held while a file is shared or logged.

namespace sharing {
namespace {

std::mutex queue_mutex;
std::condition_variable queue_changed;
std::deque<std::vector<std::string>> queued;  // guarded by queue_mutex
bool worker_started = false;                  // guarded by queue_mutex
bool busy = false;                            // a batch is being shared; guarded by queue_mutex

std::string DownloadFolder() {
  std::string folder = support::DownloadDirectory();
  folder.pop_back();  // without its separator, as a folder's path
  return folder;
}

// Logs a copy's progress each time it passes another tenth of `total`.
platform::CopyProgress ProgressLogger(const std::string& name, std::int64_t total) {
  auto logged = std::make_shared<int>(0);
  return [name, total, logged](std::int64_t copied) {
    const int tenth = total > 0 ? static_cast<int>(copied * 10 / total) : 10;
    if (tenth > *logged && tenth < 10) {
      *logged = tenth;
      support::AppendLog("正在复制 " + name + "：" + std::to_string(tenth * 10) + "%\r\n");
    }
    return true;
  };
}

void ShareOne(const ShareItem& item) {
  const std::int64_t size = support::FileSizeOf(item.source);
  ShareOutcome outcome = ShareFile(item.source, support::DownloadDirectory(), item.name,
                                   ProgressLogger(item.name, size));
  switch (outcome.result) {
    case ShareResult::kLinked: support::AppendLog("已分享 " + outcome.name + "（链接）\r\n"); break;
    case ShareResult::kCopied: support::AppendLog("已分享 " + outcome.name + "（复制）\r\n"); break;
    case ShareResult::kAlreadyThere:
      support::AppendLog("已在分享中 " + outcome.name + "\r\n");
      break;
    case ShareResult::kFailed: support::AppendLog("未能分享 " + item.source + "\r\n"); break;
  }
}

void ShareBatch(const std::vector<std::string>& paths) {
  std::vector<ShareItem> items;
  const std::string skip = DownloadFolder();
  support::CreateDirectoryTree(skip);  // a first share must find it to link into
  for (const std::string& path : paths) {
    if (path.empty()) {
      support::AppendLog("未能分享：路径含有GBK没有的字符\r\n");
    } else if (!ListShareItems(path, skip, items)) {
      support::AppendLog("未能分享 " + path + "\r\n");
    }
  }
  for (const ShareItem& item : items) ShareOne(item);
}

void RunWorker() {
  std::unique_lock<std::mutex> lock(queue_mutex);
  for (;;) {
    queue_changed.wait(lock, [] { return !queued.empty(); });
    std::vector<std::string> paths = std::move(queued.front());
    queued.pop_front();
    busy = true;
    lock.unlock();
    ShareBatch(paths);
    lock.lock();
    busy = false;
    queue_changed.notify_all();
  }
}

}  // namespace

void SharePaths(const std::vector<std::string>& gbk_paths) {
  if (gbk_paths.empty()) return;
  {
    std::lock_guard<std::mutex> guard(queue_mutex);
    queued.push_back(gbk_paths);
    if (!worker_started) {
      worker_started = true;
      // Detached: at exit a copy under way is simply cut; its staged file is swept later.
      std::thread(RunWorker).detach();
    }
  }
  queue_changed.notify_all();
}

bool WaitForShares(int milliseconds) {
  std::unique_lock<std::mutex> lock(queue_mutex);
  return queue_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [] { return queued.empty() && !busy; });
}

}  // namespace sharing
