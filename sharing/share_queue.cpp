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

// Lock order: the queue's mutex is a leaf; it is never held while a file is shared or logged.

namespace sharing {
namespace {

// The detached worker may still run while the program exits, so the queue's state is made
// once and never destroyed: no static destructor can pull the lock or the condition from
// under it.
struct QueueState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::string>> queued;  // guarded by mutex
  bool worker_started = false;                  // guarded by mutex
  bool busy = false;                            // a batch is being shared; guarded by mutex
};

QueueState& State() {
  static QueueState* const state = new QueueState;
  return *state;
}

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
  QueueState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    state.changed.wait(lock, [&state] { return !state.queued.empty(); });
    std::vector<std::string> paths = std::move(state.queued.front());
    state.queued.pop_front();
    state.busy = true;
    lock.unlock();
    ShareBatch(paths);
    lock.lock();
    state.busy = false;
    state.changed.notify_all();
  }
}

}  // namespace

void SharePaths(const std::vector<std::string>& gbk_paths) {
  if (gbk_paths.empty()) return;
  QueueState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    state.queued.push_back(gbk_paths);
    if (!state.worker_started) {
      state.worker_started = true;
      // Detached: at exit a copy under way is simply cut; its staged file is swept later.
      std::thread(RunWorker).detach();
    }
  }
  state.changed.notify_all();
}

bool WaitForShares(int milliseconds) {
  QueueState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&state] { return state.queued.empty() && !state.busy; });
}

}  // namespace sharing
