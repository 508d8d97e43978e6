/*
 * Checks running, finding and detaching programs on a POSIX system, with real children and /proc
 * as the witness. Run collects a tool's output and its end, be it an exit, a signal or a timeout;
 * StartDetached returns a pid at once and sends the output to a log. The tests that start a
 * detached child wait for it with waitpid before they read the log, because only then is the log
 * complete and the child reaped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using namespace std::chrono_literals;

// Runs the shell by its full path, so PATH plays no part in starting it.
Completed Shell(const std::string& script, std::chrono::milliseconds timeout = {}) {
  return platform::Run({.name = "/bin/sh", .args = {"-c", script}, .timeout = timeout});
}

// A descriptor this process holds without close-on-exec, as one inherited
// from a careless parent would be.
class InheritableFd {
 public:
  InheritableFd() : fd_(::open("/dev/null", O_RDONLY)) {}
  ~InheritableFd() { ::close(fd_); }
  InheritableFd(const InheritableFd&) = delete;
  InheritableFd& operator=(const InheritableFd&) = delete;

 private:
  int fd_;
};

TEST(RunPosixTest, ChildGetsOnlyItsStandardStreams) {
  // Leaked into the child, this descriptor would add a line to the listing below.
  InheritableFd careless;
  // ls opens one folder descriptor of its own, the lowest free one: 3.
  const Completed done = platform::Run({.name = "ls", .args = {"-1", "/proc/self/fd"}});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, "0\n1\n2\n3\n");
}

TEST(RunPosixTest, StandardInputIsTheNullDevice) {
  const Completed done = platform::Run({.name = "readlink", .args = {"/proc/self/fd/0"}});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, "/dev/null\n");
}

TEST(RunPosixTest, DeathBySignalIsReported) {
  // `$$` is the shell's own pid, so it kills itself; what it printed before must still be
  // delivered.
  const Completed done = Shell("echo partial; kill -TERM $$");
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().message(), "signal: terminated");
  EXPECT_EQ(done.output, "partial\n");
}

TEST(RunPosixTest, FileThatCannotBeExecutedFailsToStart) {
  TempFolder folder;
  const std::string path = folder.Join("not-a-program");
  ASSERT_TRUE(WriteFileNoFollow(path,
                                "\x7f"
                                "garbage",
                                {base::Error("link"), base::Error("not regular")}));
  // The execute bit is needed to get past the permission check; the exec then fails on the
  // content, which is neither a binary nor a script. The error must come back as a failed start,
  // with no fallback to a shell.
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  const Completed done = platform::Run({.name = path, .args = {}});
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().message(), "fork/exec " + path + ": Exec format error");
}

// Tells whether a process has stopped running; a stat file that cannot be read counts as gone.
bool Gone(std::int64_t pid) {
  const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // Killed but not yet reaped by its new parent: a zombie.
  const auto close = stat->rfind(')');
  // The line reads like "812 (sleep) Z 1 ...", with the state after the name. The name may itself
  // contain parentheses, hence the search for the last one.
  return close != std::string::npos && stat->compare(close, 4, ") Z ") == 0;
}

// A grandchild holding the pipe open must neither hang the run nor survive it.
TEST(RunPosixTest, TimeoutKillsTheWholeProcessGroup) {
  // `$!` is the pid of the background sleep, which inherits the output pipe. `wait` keeps the
  // shell alive too, so the timeout meets both processes.
  const Completed done = Shell("sleep 60 & echo $!; wait", 300ms);
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().message(), "délai dépassé (300ms)");
  auto grandchild = base::ParseInt(base::TrimSpace(done.output));
  ASSERT_TRUE(grandchild) << done.output;
  bool gone = false;
  // The kill takes effect asynchronously, so this polls for up to 500 times 20 ms, about 10 s.
  for (int tries = 0; tries < 500 && !gone; ++tries) {
    gone = Gone(*grandchild);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "pid " << *grandchild << " still runs";
}

TEST(RunPosixTest, ToolThatClosesItsOutputButRunsOnIsTimedOut) {
  // Closing both outputs ends the pipe while the shell lives on. A runner that applied its limit
  // only to reading would then wait the full 60 s for the exit.
  const Completed done = Shell("echo bye; exec >&- 2>&-; sleep 60", 300ms);
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().message(), "délai dépassé (300ms)");
  EXPECT_EQ(done.output, "bye\n");
}

TEST(LookPathPosixTest, SkipsWhatCannotBeRun) {
  TempFolder first, second;
  const std::string plain = first.Join("kessnar-probe");
  ASSERT_TRUE(
      WriteFileNoFollow(plain, "#!/bin/sh\n", {base::Error("link"), base::Error("not regular")}));
  // A folder with mode 0755 has execute bits as well, so testing those alone would accept it.
  ASSERT_EQ(::mkdir(second.Join("kessnar-probe").c_str(), 0755), 0);
  TempFolder third;
  const std::string runnable = third.Join("kessnar-probe");
  ASSERT_TRUE(WriteFileNoFollow(runnable, "#!/bin/sh\n",
                                {base::Error("link"), base::Error("not regular")}));
  ASSERT_EQ(::chmod(runnable.c_str(), 0755), 0);

  ScopedEnv path("PATH", first.path() + ":" + second.path() + ":" + third.path());
  EXPECT_EQ(LookPath("kessnar-probe"), runnable);
  // Given by path, the same file is not skipped: the caller learns why it cannot be run.
  auto direct = LookPath(plain);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "exec: \"" + plain + "\": Permission denied");
}

TEST(StartDetachedPosixTest, ChildRunsInItsOwnSessionWithTheGivenEnvironment) {
  TempFolder folder;
  const std::string logPath = folder.Join("kessnar.log");
  auto log = OpenAppendNoFollow(logPath, {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(log) << log.error().message();
  // Set in this process only; the child must print "unset" because it gets just the listed
  // environment.
  ScopedEnv mine("KESSNAR_NOT_PASSED", "1");
  InheritableFd careless;

  // The script reports on `$$`, the shell itself, so the descriptors listed are the shell's and
  // not those of ls. Field 6 of its stat line is the session id.
  const DetachedCommand command{
      .executable = "/bin/sh",
      .args = {"-c",
               "echo out; echo err >&2; echo \"$KESSNAR_DAEMON ${KESSNAR_NOT_PASSED-unset}\"; "
               "readlink /proc/$$/fd/0; ls /proc/$$/fd; "
               "cut -d' ' -f6 /proc/$$/stat"},
      .environment = {"PATH=/usr/bin:/bin", "KESSNAR_DAEMON=1"},
      .output = &*log,
      .newSession = true,
  };
  auto pid = StartDetached(command);
  ASSERT_TRUE(pid) << pid.error().message();
  int status = 0;
  // The detached process is still a direct child, so it can be waited for here.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(*pid), &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The session id of a new session is the leader's pid.
  EXPECT_EQ(ReadFile(logPath).value_or(""),
            "out\nerr\n1 unset\n/dev/null\n0\n1\n2\n" + std::to_string(*pid) + "\n");
}

TEST(StartDetachedPosixTest, WithoutNewSessionTheChildStaysInOurs) {
  TempFolder folder;
  const std::string logPath = folder.Join("kessnar.log");
  auto log = OpenAppendNoFollow(logPath, {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(log) << log.error().message();
  auto pid = StartDetached({.executable = "/bin/sh",
                            .args = {"-c", "cut -d' ' -f6 /proc/$$/stat"},
                            .environment = {"PATH=/usr/bin:/bin"},
                            .output = &*log});
  ASSERT_TRUE(pid) << pid.error().message();
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(*pid), &status, 0), *pid);
  // Without newSession the child's session id must equal the one of this test process.
  EXPECT_EQ(ReadFile(logPath).value_or(""), std::to_string(::getsid(0)) + "\n");
}

// Started with its standard input closed, the program may get its log file
// as descriptor 0.
TEST(StartDetachedPosixTest, OutputNumberedAsAStandardStreamStillReachesTheChild) {
  TempFolder folder;
  const std::string logPath = folder.Join("kessnar.log");
  // Keeps a copy of the real input, then frees number 0. An open takes the lowest free number, so
  // the log file lands there.
  const int savedInput = ::dup(STDIN_FILENO);
  ::close(STDIN_FILENO);
  auto log = OpenAppendNoFollow(logPath, {base::Error("link"), base::Error("not regular")});
  // Only recorded here and asserted further down: a failing ASSERT leaves the function at once,
  // and standard input would stay closed for later tests.
  const bool logIsInput = log && log->handle() == STDIN_FILENO;
  Result<std::int64_t> pid = base::fail("not started");
  if (log) {
    // The child needs the null device as 0 and the log as 1 and 2. Were 0 replaced before the log
    // had been copied, the output would be lost.
    pid = StartDetached({.executable = "/bin/sh",
                         .args = {"-c", "echo out; readlink /proc/$$/fd/0"},
                         .environment = {"PATH=/usr/bin:/bin"},
                         .output = &*log});
  }
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  ASSERT_TRUE(logIsInput);
  ASSERT_TRUE(pid) << pid.error().message();
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(*pid), &status, 0), *pid);
  EXPECT_EQ(ReadFile(logPath).value_or(""), "out\n/dev/null\n");
}

TEST(StartDetachedPosixTest, MissingExecutableFails) {
  TempFolder folder;
  auto log = OpenAppendNoFollow(folder.Join("kessnar.log"),
                                {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(log) << log.error().message();
  const std::string missing = folder.Join("missing");
  auto pid = StartDetached({.executable = missing, .args = {}, .environment = {}, .output = &*log});
  ASSERT_FALSE(pid);
  // The failed exec must reach the caller as an error, not as the pid of a child that ends at
  // once.
  EXPECT_EQ(pid.error().message(), "fork/exec " + missing + ": No such file or directory");
}

TEST(ProcessPosixTest, EndedChildNoLongerExists) {
  auto pid = StartDetached({.executable = "/bin/true", .args = {}, .environment = {}});
  ASSERT_TRUE(pid) << pid.error().message();
  // Holds even if the program has already ended: until waitpid collects it, its pid stays taken.
  EXPECT_TRUE(ProcessExists(*pid));
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(*pid), &status, 0), *pid);
  EXPECT_FALSE(ProcessExists(*pid));
  EXPECT_FALSE(ProcessExecutableName(*pid));
  EXPECT_FALSE(ProcessCommandName(*pid));
}

// To kill(), 0 means the caller's process group and -1 every process it may signal, so passing
// them on would make them look alive.
TEST(ProcessPosixTest, ImpossiblePidsDoNotExist) {
  EXPECT_FALSE(ProcessExists(0));
  EXPECT_FALSE(ProcessExists(-1));
  // 2^40 does not fit a 32-bit pid; cut down to its low 32 bits it would become 0.
  EXPECT_FALSE(ProcessExists(std::int64_t{1} << 40));
  EXPECT_FALSE(ProcessExecutableName(0));
}

}  // namespace
}  // namespace kessnar::platform
