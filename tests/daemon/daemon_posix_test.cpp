/*
 * Exercises the service's POSIX side with real processes, descriptors and file modes. One group
 * starts a shell through the detached launcher and reads back what it says on the ready pipe.
 * Another checks how the log and pid files are created, replaced and refused when a link is in the
 * way. The last writes the PID of a live or impossible process to a pid file and lets Stop decide
 * whether to signal it. Tests that change the umask or standard output put it back before they
 * check results, because both belong to the whole process.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/daemon.hpp"
#include "daemon/daemon_internal.hpp"
#include "platform/process.hpp"
#include "platform/service.hpp"
#include "scratch.hpp"

extern char** environ;

namespace kessnar::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchTest;
using ::testing::StartsWith;

// Above PID_MAX_LIMIT: no process ever has this id.
constexpr std::int64_t neverAPid = 4'194'304;

// A child of the test, killed and reaped at the end unless reaped before.
class Child {
 public:
  // argv points into the caller's strings, which only have to live until posix_spawn returns. The
  // program path doubles as argv[0], and the list must end with a null pointer.
  Child(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno. A failed start is stored as
    // -1, which the destructor skips; passing -1 to kill would signal every process the test may
    // reach.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // SIGKILL cannot be caught, so the wait that follows ends, and no zombie is left behind.
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  // Whether it has not ended (a zombie counts as ended).
  bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Waits for the end; the signal that ended it, or 0.
  int waitSignal() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    // Once reaped, the PID may be given to another process, so it is forgotten here and the
    // destructor will not kill a stranger.
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
};

std::string sleepPath() {
  for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// The permission bits, with setuid, setgid and sticky, but without the file type. A failed stat
// gives 0, which matches none of the modes expected below.
mode_t modeOf(const std::string& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Only the exact upper-case names are replaced: the lower-case ones are different variables here
// and pass through untouched.
TEST(DaemonEnvironmentPosix, NamesAreCaseSensitive) {
  EXPECT_THAT(
      daemonEnvironment({"kessnar_daemon=0", "KESSNAR_DAEMON=0", "kessnar_ready_fd=7"}, "3"),
      ElementsAre("kessnar_daemon=0", "kessnar_ready_fd=7", "KESSNAR_READY_FD=3",
                  "KESSNAR_DAEMON=1"));
}

class DaemonPosix : public ScratchTest {};

// The service finds the launcher's pipe at the number it is told, and the
// pipe ends there: the child holds its standard streams and that pipe only.
TEST_F(DaemonPosix, TheServiceGetsTheReadyPipeAsTheNumberItIsTold) {
  auto pipe = platform::OpenReadyPipe();
  ASSERT_TRUE(pipe) << pipe.error().message();
  auto log = platform::OpenAppendNoFollow(path("k.log"),
                                          {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(log) << log.error().message();
  // The shell lists its own descriptors, prints what kind of object the announced number refers
  // to, then writes ok to it. The first two go to the log through standard output, the last one to
  // the pipe.
  auto pid = platform::StartDetached({
      .executable = "/bin/sh",
      .args = {"-c",
               "ls /proc/$$/fd; readlink /proc/$$/fd/$KESSNAR_READY_FD | cut -d: -f1; "
               "printf ok >&$KESSNAR_READY_FD"},
      .environment = daemonEnvironment({"PATH=/usr/bin:/bin"}, pipe->childNumber),
      .output = &*log,
      .ready = &pipe->write,
  });
  ASSERT_TRUE(pid) << pid.error().message();
  // Drops the test's own write end. While it stays open the pipe has a writer, and the read below
  // would run to its timeout even after the shell has ended.
  pipe->write = platform::File();
  const platform::PipeText said = platform::ReadUntilClosed(pipe->read, std::chrono::seconds(60));
  int status = 0;
  ASSERT_EQ(waitpid(static_cast<pid_t>(*pid), &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said.text, "ok");
  EXPECT_TRUE(said.closed);
  // 0 to 3 are the only descriptors in the shell: the three standard streams and the ready pipe.
  // The last line is the link text, pipe:[number], cut at the colon.
  EXPECT_EQ(readText(path("k.log")), "0\n1\n2\n3\npipe\n");
}

// Only the log file itself as standard output makes a hangup reopen it; a
// link to it is not the log path's entry.
TEST_F(DaemonPosix, StandardOutputIsRecognisedAsTheLogFile) {
  const std::string log = path("k.log");
  auto file = platform::OpenAppendNoFollow(log, {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(file) << file.error().message();
  writeText(path("other.log"), "");
  ASSERT_TRUE(makeLink(log, path("link.log")));

  // Flushed first, so text already buffered goes to the real output and not into the log file. The
  // checks wait until the descriptor is restored for the same reason: their failure messages must
  // be seen.
  std::cout.flush();
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  dup2(static_cast<int>(file->handle()), STDOUT_FILENO);
  const bool self = platform::StandardOutputIsFile(log);
  const bool other = platform::StandardOutputIsFile(path("other.log"));
  const bool link = platform::StandardOutputIsFile(path("link.log"));
  const bool missing = platform::StandardOutputIsFile(path("missing.log"));
  dup2(saved, STDOUT_FILENO);
  close(saved);

  EXPECT_TRUE(self);
  EXPECT_FALSE(other);
  EXPECT_FALSE(link);
  EXPECT_FALSE(missing);
}

// Taking 0, 1 or 2 as the pipe would hand a standard stream over to be written and closed.
TEST_F(DaemonPosix, AStandardStreamIsNeverTakenForTheReadyPipe) {
  for (const std::string number : {"0", "1", "2"}) {
    EXPECT_FALSE(platform::AdoptReadyPipe(number)) << number;
  }
}

TEST_F(DaemonPosix, FilesAreCreatedOwnerOnly) {
  // With no umask the mode seen is the one the code asks for; a usual umask could hide a mode that
  // is too wide.
  const mode_t previous = umask(0);
  ASSERT_TRUE(writePidFile(path("k.pid"), 1));
  ASSERT_TRUE(openLogFile(path("k.log")));
  umask(previous);
  EXPECT_EQ(modeOf(path("k.pid")), 0600);
  EXPECT_EQ(modeOf(path("k.log")), 0600);
}

// Written beside it and renamed over it: a reader of the old file keeps it
// whole, and a crash halfway could only have left the temporary file.
TEST_F(DaemonPosix, PidFileIsReplacedNeverRewrittenInPlace) {
  const std::string pidFile = path("k.pid");
  writeText(pidFile, "123\n");
  // The descriptor keeps the old file alive after the rename. Had the file been rewritten in
  // place, the read further down would return the new digits.
  const int old = open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  const mode_t previous = umask(0);
  const auto written = writePidFile(pidFile, 4242);
  umask(previous);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(readText(pidFile), "4242");
  EXPECT_EQ(modeOf(pidFile), 0600);
  char before[16] = {};
  // Four bytes are the three digits and the newline; the zeroed buffer terminates them for the
  // string comparison.
  EXPECT_EQ(read(old, before, sizeof before), 4);
  EXPECT_STREQ(before, "123\n");
  close(old);
  EXPECT_FALSE(std::filesystem::exists(pidFile + ".tmp"));

  // A link at the temporary name is refused, not followed.
  ASSERT_TRUE(makeLink(path("elsewhere"), pidFile + ".tmp"));
  const auto refused = writePidFile(pidFile, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refus: pid file est un lien symbolique (" + pidFile + ".tmp)");
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
  // The refusal comes before the rename, so the previous PID is still there.
  EXPECT_EQ(readText(pidFile), "4242");
}

// The number is valid, so it gets past the parsing despite the blanks and line ends around it, and
// the failure comes from the attempt to signal. The system's own error stays wrapped inside, and
// the pid file is kept as it was.
TEST_F(DaemonPosix, StopReachesTheTerminatorForAGonePid) {
  const std::string pidFile = path("k.pid");
  for (const std::string& content :
       {std::to_string(neverAPid) + "\r\n", "  " + std::to_string(neverAPid) + " \n"}) {
    writeText(pidFile, content);
    auto stopped = Stop(pidFile);
    ASSERT_FALSE(stopped);
    EXPECT_THAT(stopped.error().message(),
                StartsWith("échec de l'arrêt du PID " + std::to_string(neverAPid) + ": "));
    ASSERT_NE(stopped.error().unwrap(), nullptr);
    EXPECT_EQ(readText(pidFile), content);
  }
}

// A stale pid file may name a process that has since taken the number. The process name decides:
// sleep is not the program, so it goes on running.
TEST_F(DaemonPosix, StopRefusesAnUnrelatedLiveProcess) {
  const std::string sleep = sleepPath();
  ASSERT_FALSE(sleep.empty());
  Child unrelated(sleep, {"60"});
  ASSERT_GT(unrelated.pid(), 0);
  const std::string pidFile = path("k.pid");
  writeText(pidFile, std::to_string(unrelated.pid()) + "\n");

  auto stopped = Stop(pidFile);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "le PID " + std::to_string(unrelated.pid()) + " du pid file " + pidFile +
                " n'est pas kessnar-cli (processus \"sleep\"), rien n'est arrêté");
  EXPECT_TRUE(unrelated.running());
  EXPECT_EQ(readText(pidFile), std::to_string(unrelated.pid()) + "\n");
}

// A copy of sleep under the service's name passes the name check, so Stop can be seen to signal
// without the real program.
TEST_F(DaemonPosix, StopEndsAProcessNamedLikeTheProgram) {
  const std::string sleep = sleepPath();
  ASSERT_FALSE(sleep.empty());
  const std::string service = path("kessnar-cli");
  std::filesystem::copy_file(sleep, service);
  Child child(service, {"60"});
  ASSERT_GT(child.pid(), 0);
  const std::string pidFile = path("k.pid");
  const std::string pid = std::to_string(child.pid());
  writeText(pidFile, pid);

  auto stopped = Stop(pidFile);
  ASSERT_TRUE(stopped) << stopped.error().message();
  // sleep does not handle SIGTERM, so the signal that ended it is the one Stop sent. The pid file
  // remains: Stop does not remove it.
  EXPECT_EQ(child.waitSignal(), SIGTERM);
  EXPECT_EQ(readText(pidFile), pid);
}

}  // namespace
}  // namespace kessnar::daemon
