/*
 * Runs when the main window exists. It reads the port, password and recycle-bin switch from the
 * run folder's INI file, sets the caption, indexes partial uploads, starts thumbnails and the
 * server, and loads the whitelist. Then it shows the addresses and starts the network check. The
 * config steps run only when the thread pool starts.
 */
#include "app/startup.hpp"

#include "app/address_display.hpp"
#include "app/config_file.hpp"
#include "app/network_watch.hpp"
#include "app/server_control.hpp"
#include "media/thumbnail_route.hpp"
#include "platform/check_line.hpp"
#include "platform/window.hpp"
#include "support/thread_pool.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"
#include "transfer/upload_receiver.hpp"

namespace app {
namespace {

std::string RunFile(const char* name) {
  // Both files sit in the run folder, not the current directory.
  return support::RunDirectory() + support::kPathSeparator + name;
}

// ThreadPoolObject: created and started, never given work.
support::ThreadPool& ThreadPoolObject() {
  static support::ThreadPool* pool = new support::ThreadPool;
  return *pool;
}

}  // namespace

std::string CaptionFor(const std::string& port_text) {
  return "简易上传和下载 手机/电脑<-->电脑互传 服务端端口" + port_text + "  ---byQorvane";
}

void ReloadWhitelist() {
  support::ReplaceWhitelist(SplitWhitelist(support::ReadWholeFile(RunFile("白名单.txt"))));
}

void OnWindowCreated() {
  // A pool already running is stopped first, so a second window creation starts it afresh.
  ThreadPoolObject().Stop();
  if (ThreadPoolObject().Start(support::ThreadPool::kOneThreadPerCore,
                               support::ThreadPool::kUnboundedQueue,
                               support::ThreadPool::kWaitWhenFull, support::ThreadPool::kSystemStack)) {
    std::string config = support::ReadWholeFile(RunFile("配置.ini"));
    support::Shared.listen_port = ReadProfileString(config, "配置", "端口");
    support::Shared.access_password = ReadProfileString(config, "配置", "访问密码");
    support::Shared.delete_to_trash =
        ParseSwitch(ReadProfileString(config, "配置", "删除到回收站"), true);
    support::AppendLog("现在的访问密码是" + support::Shared.access_password + "\r\n");
    // An empty or missing port falls back to "3333" before the caption and the server read it.
    if (support::Shared.listen_port.empty()) support::Shared.listen_port = "3333";
    platform::SetWindowCaption(CaptionFor(support::Shared.listen_port));
    transfer::IndexPartials();  // before any upload can run
    media::StartThumbnails();
    StartServer(ListenPortNumber());
    ReloadWhitelist();
  }
  // These steps run even when the pool failed to start. In that case the port text is never read,
  // ListenPortNumber gives 0, and the check reports on a server that was never started.
  ShowAddresses();
  platform::SetCheckLineAction(RequestFirewallRule);
  CheckNetworkAfterStart();
}

}  // namespace app
