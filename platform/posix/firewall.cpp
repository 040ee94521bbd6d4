/*
 * Reports, for one TCP port, how each installed Linux firewall treats inbound traffic. It builds
 * one FirewallState per firewall found, holding the commands a user could run to check or open the
 * port. ufw is judged from its files; firewalld and nftables are judged by running their commands
 * through RunCommand, which captures the output and kills a command that overruns its time limit.
 * A firewall that is not installed adds no entry, and one that cannot be read adds an entry with a
 * reason instead of a verdict. Adding rules is not supported.
 */
#include "platform/firewall.hpp"

#include "platform/posix/firewall_rules.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so each command inherits this process's environment.
extern char** environ;

// Linux: ufw and firewalld are read from their files or asked through their own commands;
// a plain nftables rule set needs `nft list ruleset`, which only root may run.

namespace platform {
namespace {

enum class RunResult { kRan, kMissing, kTimedOut, kFailed };

// Runs `argv` with its output (both streams) collected, ending it after `limit_ms`.
RunResult RunCommand(const std::vector<std::string>& argv, int limit_ms, std::string& output,
                     int& exit_code) {
  output.clear();
  exit_code = -1;
  int pipe_ends[2];
  // O_CLOEXEC keeps both pipe ends out of the child except as the stdout and stderr made by dup2,
  // because duplicates made by dup2 do not carry the flag.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return RunResult::kFailed;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  // Standard input comes from /dev/null, so a command that prompts reads end of input instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed at once, so read returns 0 when the child, the only writer
  // left, exits or closes its output.
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return spawned == ENOENT ? RunResult::kMissing : RunResult::kFailed;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd watch{pipe_ends[0], POLLIN, 0};
    int ready = poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout loops back to the deadline check, which then ends the wait.
    if (ready <= 0) continue;
    ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past about 4 MiB is still read but dropped, so the child never blocks on a full pipe.
    if (output.size() < (1u << 22)) output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  // SIGKILL comes before waitpid, so a command that has hung is reaped instead of waited on
  // without end.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return RunResult::kTimedOut;
  // posix_spawnp reports a missing program through the child on some systems.
  if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  if (exit_code == 127) return RunResult::kMissing;
  return RunResult::kRan;
}

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

std::string PortText(std::uint16_t port) { return std::to_string(port); }

void ProbeUfw(std::uint16_t port, FirewallFacts& facts) {
  std::string conf;
  if (!ReadFile("/etc/ufw/ufw.conf", conf)) return;  // not installed
  FirewallState state;
  state.name = "ufw";
  state.check_command = "sudo ufw status verbose";
  state.open_command = "sudo ufw allow " + PortText(port) + "/tcp";
  std::string defaults, rules;
  ReadFile("/etc/default/ufw", defaults);
  // The first call, made without rules, decides whether the rules file matters: if ufw is not off
  // on its conf and defaults alone and user.rules cannot be read, the entry gets a reason instead
  // of a verdict.
  if (posix::UfwVerdict(conf, defaults, "", port) != InboundVerdict::kOff &&
      !ReadFile("/etc/ufw/user.rules", rules)) {
    state.reason = "读不到 /etc/ufw/user.rules（需要管理员权限）";
  } else {
    state.inbound = posix::UfwVerdict(conf, defaults, rules, port);
  }
  facts.firewalls.push_back(state);
}

void ProbeFirewalld(std::uint16_t port, int limit_ms, FirewallFacts& facts) {
  std::string output;
  int code = 0;
  RunResult run = RunCommand({"firewall-cmd", "--state"}, limit_ms, output, code);
  if (run == RunResult::kMissing) return;
  FirewallState state;
  state.name = "firewalld";
  state.check_command = "sudo firewall-cmd --list-all";
  state.open_command = "sudo firewall-cmd --permanent --add-port=" + PortText(port) +
                       "/tcp && sudo firewall-cmd --reload";
  if (run == RunResult::kTimedOut) {
    state.reason = "firewall-cmd --state 没有按时回答";
  } else if (run != RunResult::kRan) {
    state.reason = "firewall-cmd 不能运行";
  } else if (output.compare(0, 7, "running") != 0) {
    state.inbound = InboundVerdict::kOff;
  } else {
    run = RunCommand({"firewall-cmd", "--query-port=" + PortText(port) + "/tcp"}, limit_ms, output, code);
    // --query-port answers "yes" or "no"; any other output, or a command that did not run, gives a
    // reason instead of a verdict.
    if (run == RunResult::kRan && output.compare(0, 3, "yes") == 0) {
      state.inbound = InboundVerdict::kAllowed;
    } else if (run == RunResult::kRan && output.compare(0, 2, "no") == 0) {
      state.inbound = InboundVerdict::kBlocked;
    } else {
      state.reason = "firewall-cmd --query-port 没有回答（可能需要管理员权限）";
    }
  }
  facts.firewalls.push_back(state);
}

void ProbeNftables(std::uint16_t port, int limit_ms, FirewallFacts& facts) {
  std::string output;
  int code = 0;
  RunResult run = RunCommand({"nft", "list", "ruleset"}, limit_ms, output, code);
  if (run == RunResult::kMissing) return;
  FirewallState state;
  state.name = "nftables";
  state.check_command = "sudo nft list ruleset";
  state.open_command = "sudo nft insert rule inet filter input tcp dport " + PortText(port) + " accept";
  if (run == RunResult::kTimedOut) {
    state.reason = "nft list ruleset 没有按时回答";
    facts.firewalls.push_back(state);
    return;
  }
  // A nonzero exit, as when nft is run without root rights, is reported as a reason rather than a
  // verdict.
  if (run != RunResult::kRan || code != 0) {
    state.reason = "nft list ruleset 不能运行（需要管理员权限）";
    facts.firewalls.push_back(state);
    return;
  }
  state.inbound = posix::NftVerdict(output, port);
  facts.firewalls.push_back(state);
}

bool Active(const FirewallFacts& facts, const char* name) {
  for (const FirewallState& state : facts.firewalls)
    if (state.name == name && state.inbound != InboundVerdict::kOff) return true;
  return false;
}

}  // namespace

FirewallFacts ProbeFirewall(std::uint16_t port, int limit_ms) {
  FirewallFacts facts;
  ProbeUfw(port, facts);
  ProbeFirewalld(port, limit_ms, facts);
  // ufw and firewalld write their rules into nftables: its own reading would say the same.
  if (!Active(facts, "ufw") && !Active(facts, "firewalld")) ProbeNftables(port, limit_ms, facts);
  return facts;
}

// Rules are never added on this platform, and both calls return false.
bool AddFirewallRule(int) { return false; }

bool CanAddFirewallRule() { return false; }

}  // namespace platform
