#include "app/network_watch.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/address_order.hpp"
#include "app/server_control.hpp"
#include "diagnosis/reasoning.hpp"
#include "diagnosis/visits.hpp"
#include "platform/check_line.hpp"
#include "platform/firewall.hpp"
#include "platform/net.hpp"
#include "support/log_box.hpp"
#include "support/shared_state.hpp"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProbeLimitMs = 8000;        // the firewall and network asks together
constexpr int kCommandLimitMs = 3000;      // one child process of the firewall ask
constexpr int kAddressLimitMs = 3000;      // listing the adapters
constexpr int kRuleLimitMs = 120000;       // the UAC prompt waits for a person
constexpr auto kAddressPoll = std::chrono::seconds(20);
constexpr auto kStopWait = std::chrono::seconds(2);  // how long a closing program waits for a check

// Runs `work` on a thread of its own; true with `result` set when it finished within
// `limit_ms`. A late thread is left to finish into its own copy and is then freed.
template <class T>
bool RunWithLimit(std::function<T()> work, int limit_ms, T& result) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    T value;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, work = std::move(work)] {
      T value = work();
      std::lock_guard<std::mutex> guard(slot->mutex);
      slot->value = std::move(value);
      slot->done = true;
      slot->done_signal.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(slot->mutex);
  if (!slot->done_signal.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return slot->done; }))
    return false;
  result = std::move(slot->value);
  return true;
}

struct Adapters {
  bool listed = false;
  std::vector<diagnosis::Adapter> list;
  std::vector<std::string> Addresses() const {
    std::vector<std::string> out;
    for (const auto& adapter : list) out.push_back(adapter.address);
    return out;
  }
};

Adapters ListAdapters() {
  Adapters adapters;
  std::vector<platform::InterfaceAddress> entries;
  adapters.listed = RunWithLimit<std::vector<platform::InterfaceAddress>>(
      [] {
        std::vector<platform::InterfaceAddress> found;
        platform::ListInterfaceAddresses(found);
        return found;
      },
      kAddressLimitMs, entries);
  for (const std::string& address : OrderAddresses(entries)) {
    for (const auto& entry : entries) {
      if (entry.address != address) continue;
      adapters.list.push_back({address, EffectiveKind(entry)});
      break;
    }
  }
  return adapters;
}

class NetworkWatch {
 public:
  void Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
  }

  void AfterStart(int silence_seconds) {
    diagnosis::ForgetVisits();
    std::lock_guard<std::mutex> guard(mutex_);
    check_due_ = true;
    silence_seconds_ = silence_seconds;
    silence_due_ = Clock::now() + std::chrono::seconds(silence_seconds);
    silence_armed_ = true;
    wake_.notify_all();
  }

  void AskForRule() {
    std::lock_guard<std::mutex> guard(mutex_);
    rule_due_ = true;
    wake_.notify_all();
  }

  // A check under way logs through objects that the program's exit destroys, so the stop
  // waits a moment for the thread to leave (a check stops at its next step). A probe that
  // hangs past that is left behind: the window must still close.
  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (left_.wait_for(lock, kStopWait, [this] { return run_left_; })) {
      lock.unlock();
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  void Run() {
    auto next_poll = Clock::now() + kAddressPoll;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      auto until = next_poll;
      if (silence_armed_ && silence_due_ < until) until = silence_due_;
      wake_.wait_until(lock, until, [&] { return stopping_ || check_due_ || rule_due_; });
      if (stopping_) break;
      bool check = check_due_, rule = rule_due_;
      check_due_ = rule_due_ = false;
      bool silence = silence_armed_ && Clock::now() >= silence_due_;
      if (silence) silence_armed_ = false;
      const int waited = silence_seconds_;
      bool poll = Clock::now() >= next_poll;
      lock.unlock();
      if (rule) AddRule();
      if (check || rule) {
        Check(ListAdapters());
      } else if (poll) {
        Adapters adapters = ListAdapters();
        // A changed network: the same checks again (the listing may have failed: no news).
        if (adapters.listed && adapters.Addresses() != checked_addresses_) Check(adapters);
      }
      if (poll || check) next_poll = Clock::now() + kAddressPoll;
      if (silence && !Stopping() && !diagnosis::OtherDeviceConnected()) {
        support::AppendLog("网络检查：" + diagnosis::SilenceNotice(last_, waited) + "\r\n");
      }
      lock.lock();
    }
    run_left_ = true;
    left_.notify_all();
  }

  bool Stopping() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
  }

  void AddRule() {
    support::AppendLog("网络检查：正在请求添加防火墙规则，请在弹出的窗口里点“是”。\r\n");
    bool added = false;
    bool finished = RunWithLimit<bool>([] { return platform::AddFirewallRule(kRuleLimitMs); },
                                       kRuleLimitMs + 2000, added);
    support::AppendLog(added ? "网络检查：已添加防火墙规则，专用网络上的手机现在可以连接本程序。\r\n"
                       : finished ? "网络检查：没有添加防火墙规则（被取消或没有管理员权限）。\r\n"
                                  : "网络检查：添加防火墙规则的窗口没有按时回答。\r\n");
  }

  void Check(const Adapters& adapters) {
    diagnosis::Facts facts;
    facts.port = ListenPortNumber();
    facts.listening = ServerObject().IsRunning();
    facts.adapters = adapters.list;
    if (auto whitelist = support::CurrentWhitelist()) facts.whitelist = *whitelist;
    facts.firewall_limit_seconds = kProbeLimitMs / 1000;
    facts.windows = platform::CanAddFirewallRule();
    const std::uint16_t port = facts.port;
    facts.firewall_answered = RunWithLimit<platform::FirewallFacts>(
        [port] { return platform::ProbeFirewall(port, kCommandLimitMs); }, kProbeLimitMs, facts.firewall);
    if (facts.firewall_answered) facts.windows = facts.firewall.windows;
    if (Stopping()) return;  // the program is closing: nobody is left to tell
    checked_addresses_ = adapters.Addresses();
    last_ = diagnosis::Diagnose(facts);
    for (const diagnosis::Message& message : last_.messages)
      support::AppendLog("网络检查：" + message.text + "\r\n");
    bool problem = !last_.messages.empty() && last_.messages.front().weight != diagnosis::Weight::kFine;
    platform::ShowCheckLine(diagnosis::WindowLine(last_), problem, last_.offer_rule_button);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  bool stopping_ = false, check_due_ = false, rule_due_ = false, silence_armed_ = false;
  bool run_left_ = false;  // the thread has left its loop
  std::condition_variable left_;
  Clock::time_point silence_due_;
  int silence_seconds_ = 180;
  // The watch thread's own.
  std::vector<std::string> checked_addresses_;
  diagnosis::Diagnosis last_;
};

NetworkWatch& Watch() {
  static NetworkWatch* watch = new NetworkWatch;  // lives until the process ends
  return *watch;
}

}  // namespace

int SilenceSeconds() {
  if (const char* text = std::getenv("LANXFER_SILENCE_SECONDS")) {
    int seconds = std::atoi(text);
    if (seconds > 0) return seconds;
  }
  return 180;
}

void CheckNetworkAfterStart() {
  Watch().Start();
  Watch().AfterStart(SilenceSeconds());
}

void RequestFirewallRule() { Watch().AskForRule(); }

void StopNetworkWatch() { Watch().Stop(); }

}  // namespace app
