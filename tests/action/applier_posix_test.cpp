#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "action/applier.hpp"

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

}  // namespace
}  // namespace kessnar::action
