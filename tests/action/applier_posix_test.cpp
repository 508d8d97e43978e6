#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "action/applier.hpp"
#include "action/tree_posix.hpp"

extern char** environ;

namespace kessnar::action {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::istringstream list(
      readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// The shell's children once both have become `sleep`.
std::vector<pid_t> waitForSleepers(pid_t shell) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::vector<pid_t> children = childrenOf(shell);
    const bool ready = children.size() == 2 && std::ranges::all_of(children, [](pid_t child) {
                         return readFile("/proc/" + std::to_string(child) + "/comm") == "sleep\n";
                       });
    if (ready) return children;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

pid_t spawnShell(const char* script) {
  const char* argv[] = {"sh", "-c", script, nullptr};
  pid_t shell = 0;
  if (posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  return shell;
}

// How each of `count` children (or adopted grandchildren) of this process ended.
std::map<pid_t, int> endSignals(int count) {
  std::map<pid_t, int> endSignal;
  for (int i = 0; i < count; ++i) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, 0);
    if (reaped <= 0) break;
    endSignal[reaped] = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return endSignal;
}

bool exists(pid_t pid) { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// A new `sleep 60` given this exact id (clone3 with set_tid: Linux 5.5 and
// CAP_SYS_ADMIN), with SIGTERM blocked so that one sent stays visible;
// -errno when it could not be made.
pid_t sleeperWithPid(pid_t wanted) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
  args.set_tid_size = 1;
  const long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0) return -errno;
  if (pid == 0) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return static_cast<pid_t>(pid);
}

// Whether a SIGTERM waits, blocked, for the process.
bool termPending(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("ShdPnd:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    }
  }
  return false;
}

TEST(PosixApplierTest, EndsTheWholeProcessTree) {
  // Orphaned grandchildren come back to this process, so that it can reap
  // them and see how each one ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const char* argv[] = {"sh", "-c", "sleep 30 & sleep 30 & wait", nullptr};
  pid_t shell = 0;
  ASSERT_EQ(posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const std::vector<pid_t> sleepers = waitForSleepers(shell);
  ASSERT_EQ(sleepers.size(), 2u) << "the shell did not start its children";

  const base::Status ended = NewApplier()->Terminate(shell);
  EXPECT_TRUE(ended.has_value()) << (ended ? "" : ended.error().message());

  std::map<pid_t, int> endSignal;
  for (int i = 0; i < 3; ++i) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, 0);
    ASSERT_GT(reaped, 0);
    endSignal[reaped] = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  const std::map<pid_t, int> want{{shell, SIGTERM}, {sleepers[0], SIGTERM}, {sleepers[1], SIGTERM}};
  EXPECT_EQ(endSignal, want);
}

TEST(PosixApplierTest, NamesTheMissingProcess) {
  // Process ids stay below pid_max, so this one never exists.
  const std::int64_t missing = std::stoll(readFile("/proc/sys/kernel/pid_max")) + 1;
  const base::Status ended = NewApplier()->Terminate(missing);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(),
            "échec de la terminaison: aucun processus " + std::to_string(missing));
  ASSERT_NE(ended.error().unwrap(), nullptr);
  EXPECT_EQ(ended.error().unwrap()->message(), "aucun processus " + std::to_string(missing));
}

TEST(PosixApplierTest, RefusesANegativeId) {
  // kill() would take it as a process group.
  const base::Status ended = NewApplier()->Terminate(-5);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "échec de la terminaison: PID invalide (-5)");
}

// The id of a process read in the scan passes to a newcomer before the
// signals go out: the newcomer is left alone, the rest of the tree ends.
TEST(PosixApplierTest, APidReusedAfterTheScanIsNotSignalled) {
  // The sleeper's end lets the shell go on to exec a sleep of its own: the
  // root lives on, same process, while the sleeper's id is free again.
  const pid_t root = spawnShell("sleep 60 & wait; exec sleep 60");
  ASSERT_GT(root, 0);
  std::vector<pid_t> sleepers;
  for (int attempt = 0; attempt < 1000 && sleepers.empty(); ++attempt) {
    sleepers = childrenOf(root);
    if (sleepers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sleepers.size(), 1u);
  const pid_t reused = sleepers[0];
  const std::vector<TreeMember> tree = ReadTree("/proc", root, {1, getpid()});
  ASSERT_EQ(tree.size(), 2u);

  kill(reused, SIGKILL);
  for (int attempt = 0; attempt < 1000 && exists(reused); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(exists(reused)) << "the shell did not reap its child";
  const pid_t newcomer = sleeperWithPid(reused);
  if (newcomer == -EPERM || newcomer == -ENOSYS || newcomer == -EINVAL) {
    kill(root, SIGKILL);
    waitpid(root, nullptr, 0);
    GTEST_SKIP() << "cannot choose a process id here (clone3 set_tid): " << -newcomer;
  }
  ASSERT_EQ(newcomer, reused) << "the id was taken by another process first";

  const base::Status ended = EndTree("/proc", tree);
  EXPECT_TRUE(ended.has_value()) << (ended ? "" : ended.error().message());
  int status = 0;
  ASSERT_EQ(waitpid(root, &status, 0), root);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(termPending(newcomer)) << "the newcomer was signalled";
  kill(newcomer, SIGKILL);
  waitpid(newcomer, nullptr, 0);
}

// A kernel without pidfd (before 5.3) answers ENOSYS: the program, run with
// a filter that gives that answer, still ends the tree, by kill().
TEST(PosixApplierTest, WithoutPidfdTheTreeStillEnds) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t shell = spawnShell("sleep 30 & sleep 30 & wait");
  ASSERT_GT(shell, 0);
  const std::vector<pid_t> sleepers = waitForSleepers(shell);
  ASSERT_EQ(sleepers.size(), 2u) << "the shell did not start its children";

  sock_filter noPidfd[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{.len = std::size(noPidfd), .filter = noPidfd};
  const std::string program = KESSNAR_CLI_PATH;
  const std::string target = std::to_string(shell);
  const pid_t cli = fork();
  ASSERT_GE(cli, 0);
  if (cli == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      _exit(99);
    }
    execl(program.c_str(), "kessnar-cli", "--apply", target.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(cli, &status, 0), cli);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::map<pid_t, int> want{{shell, SIGTERM}, {sleepers[0], SIGTERM}, {sleepers[1], SIGTERM}};
  EXPECT_EQ(endSignals(3), want);
}

TEST(PosixApplierTest, RefusesInitItselfAndItsAncestors) {
  const auto applier = NewApplier();
  const std::vector<std::pair<std::int64_t, std::string>> refused{
      {1, "le PID 1 (init) ne peut pas être terminé"},
      {getpid(),
       "le PID " + std::to_string(getpid()) + " est kessnar-cli lui-même ou l'un de ses parents"},
      {getppid(),
       "le PID " + std::to_string(getppid()) + " est kessnar-cli lui-même ou l'un de ses parents"},
  };
  for (const auto& [pid, refusal] : refused) {
    EXPECT_EQ(applier->Refusal(pid), refusal);
    const base::Status ended = applier->Terminate(pid);
    ASSERT_FALSE(ended.has_value()) << pid;
    EXPECT_EQ(ended.error().message(), refusal);
  }
}

// The walk leaves out what it spares, and whatever hangs below it.
TEST(PosixApplierTest, TheTreeLeavesSparedProcessesOut) {
  const pid_t shell = spawnShell("sleep 30 & sleep 30 & wait");
  ASSERT_GT(shell, 0);
  const std::vector<pid_t> sleepers = waitForSleepers(shell);
  ASSERT_EQ(sleepers.size(), 2u);
  std::vector<std::int64_t> pids;
  for (const TreeMember& member : ReadTree("/proc", shell, {1, sleepers[0]})) {
    pids.push_back(member.pid);
  }
  EXPECT_EQ(pids, (std::vector<std::int64_t>{shell, sleepers[1]}));
  EXPECT_TRUE(ReadTree("/proc", shell, {1, shell}).empty());
  for (const pid_t pid : {sleepers[0], sleepers[1], shell}) kill(pid, SIGKILL);
  // The sleepers come back to this process when an earlier test made it a
  // subreaper; otherwise these find nothing.
  for (const pid_t pid : {shell, sleepers[0], sleepers[1]}) waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace kessnar::action
