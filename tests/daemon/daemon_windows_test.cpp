/*
 * Checks the service on Windows, from name comparison up to the real program launched, logged and
 * stopped. Fake tools placed first on PATH record their calls, so a test can see that taskkill was
 * run, and with which arguments, while the replies it gives are files written beforehand. Sleepers
 * are copies of such a tool under a chosen executable name, which is what Stop and runningService
 * judge a process by. The fixtures set the environment after the scratch folder exists and undo it
 * before the folder goes. Processes started here are ended by a guard object, even when an
 * assertion leaves the test early.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "daemon/daemon_internal.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/service.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScratchTest;
using ::testing::StartsWith;

// The first call only measures, the second converts. The length is passed explicitly, so no
// terminating zero is counted in the size, and an empty text gives an empty result.
std::wstring wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// The build folder is a Unix path when the tests run under Wine.
std::string windowsPath(std::string path) {
  // Wine maps its Z: drive to the Unix root, so /a/b becomes Z:\a\b. A path that already starts
  // with a drive letter only has its slashes turned.
  if (path.starts_with('/')) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Sets a variable of this process (and so of its children) for one test.
class ScopedEnv {
 public:
  // The old value is read in the initialiser list, before the body overwrites it.
  ScopedEnv(std::string name, const std::string& value)
      : name_(std::move(name)), old_(platform::GetEnv(name_)) {
    SetEnvironmentVariableW(wide(name_).c_str(), wide(value).c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // A null value deletes the variable, so one that was unset before is unset again and not left
    // empty.
    SetEnvironmentVariableW(wide(name_).c_str(), old_ ? wide(*old_).c_str() : nullptr);
  }

 private:
  // Declared before old_, whose initialiser reads it; members are built in this order.
  std::string name_;
  std::optional<std::string> old_;
};

// A started process, ended at the end of the test.
class Running {
 public:
  explicit Running(std::int64_t pid) : pid_(pid) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // A process that has already ended usually cannot be opened any more, and there is nothing left
  // to do. Otherwise the wait matters: termination is asynchronous, and Windows does not delete
  // the executable of a process that still runs. It is bounded to 10 s so that a stuck process
  // cannot hang the tests.
  ~Running() {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid_));
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10'000);
    CloseHandle(process);
  }
  bool alive() const {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid_));
    if (process == nullptr) return false;
    // A zero timeout makes this a poll: a process handle is signalled once the process has ended,
    // so a timeout means that it still runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
  }

 private:
  std::int64_t pid_;
};

// Windows treats variable names without regard to case, so mixed-case copies are the same variable
// and have to go, while Path keeps its own spelling.
TEST(DaemonEnvironmentWindows, NamesAreCaseInsensitive) {
  EXPECT_THAT(
      daemonEnvironment(
          {"Kessnar_Daemon=0", "Path=C:\\bin", "kessnar_daemon=1", "Kessnar_Ready_Fd=12"}, "148"),
      ElementsAre("Path=C:\\bin", "KESSNAR_READY_FD=148", "KESSNAR_DAEMON=1"));
}

// Only case is ignored: a trailing space or a missing letter makes another name.
TEST(DaemonNamesWindows, ExecutableNamesCompareWithoutCase) {
  EXPECT_TRUE(sameName("KESSNAR-CLI.EXE", "kessnar-cli.exe"));
  EXPECT_FALSE(sameName("kessnar-cli.exe ", "kessnar-cli.exe"));
  EXPECT_FALSE(sameName("kessnar-cli.ex", "kessnar-cli.exe"));
}

// The fake tools (taskkill, nvidia-smi, powershell) first on PATH; every run
// of one is recorded.
class FakeToolsWindows : public ScratchTest {
 protected:
  // The folder is created before the variables are set, as the fake tools look there for their
  // replies and write their calls there. The base class comes first because it provides the
  // scratch folder.
  void SetUp() override {
    ScratchTest::SetUp();
    std::filesystem::create_directories(fakeDir());
    path_.emplace(
        "PATH", windowsPath(KESSNAR_FAKE_TOOLS_DIR) + ";" + platform::GetEnv("PATH").value_or(""));
    fake_.emplace("KESSNAR_FAKE_DIR", fakeDir());
  }
  // The reverse of the setup: the variables are restored while the scratch folder still exists.
  void TearDown() override {
    fake_.reset();
    path_.reset();
    ScratchTest::TearDown();
  }

  std::string fakeDir() const { return path("fake"); }
  std::string calls() const { return readText(fakeDir() + "\\calls.log"); }
  void reply(const std::string& file, const std::string& text) const {
    writeText(fakeDir() + "\\" + file, text);
  }

  // Starts a copy of the fake tool under `name`; it sleeps for a minute.
  std::int64_t startSleeper(const std::string& name) {
    // The copy is what gives the process its name. Its reply file is named in lower case, so
    // KESSNAR-CLI reads kessnar-cli.sleep.
    const std::string exe = path(name + ".exe");
    std::filesystem::copy_file(windowsPath(KESSNAR_FAKE_TOOLS_DIR) + "\\taskkill.exe", exe);
    reply(base::ToLower(name) + ".sleep", "60000");
    auto out = platform::OpenAppendNoFollow(path(name + ".out"),
                                            {base::Error("link"), base::Error("not regular")});
    // -1 stands for any failure to start; callers check for a positive PID before they guard or
    // use it.
    if (!out) return -1;
    auto pid = platform::StartDetached(
        {.executable = exe, .args = {}, .environment = platform::Environment(), .output = &*out});
    return pid.value_or(-1);
  }

 private:
  // Optional so that the variables can be set in SetUp and restored in TearDown, not at
  // construction and destruction of the fixture.
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> fake_;
};

// Blanks and line ends around the number do not reach the command line: both contents give the
// same call. /T asks for the child processes to be ended too.
TEST_F(FakeToolsWindows, RunsTaskkillOnTheTrimmedPid) {
  reply("taskkill.out", "Opération réussie.\r\n");
  for (const std::string content : {"4242\r\n", "  4242 "}) {
    writeText(path("k.pid"), content);
    auto stopped = Stop(path("k.pid"));
    EXPECT_TRUE(stopped) << content << ": " << stopped.error().message();
    EXPECT_EQ(readText(path("k.pid")), content);
  }
  EXPECT_EQ(calls(), "taskkill\t/PID\t4242\t/T\ntaskkill\t/PID\t4242\t/T\n");
}

// The message joins the PID, the cause with the exit code 128, and what the tool printed. Both
// printed lines are kept in order, without the 1: and 2: that mark them in the reply file.
TEST_F(FakeToolsWindows, TaskkillFailureCarriesItsOutput) {
  reply("taskkill.mixed", "1:INFO: tentative\n2:ERREUR: processus introuvable\n");
  reply("taskkill.code", "128");
  writeText(path("k.pid"), "4242");
  auto stopped = Stop(path("k.pid"));
  ASSERT_FALSE(stopped);
  ASSERT_NE(stopped.error().unwrap(), nullptr);
  EXPECT_EQ(stopped.error().message(),
            "échec de l'arrêt du PID 4242: " + stopped.error().unwrap()->message() +
                " (INFO: tentative\nERREUR: processus introuvable\n)");
  EXPECT_THAT(stopped.error().unwrap()->message(), HasSubstr("128"));
}

// The process is alive but called sleeper.exe, so Stop must refuse before taskkill is run; the
// call log has no trace of it.
TEST_F(FakeToolsWindows, RefusesAnUnrelatedLiveProcess) {
  reply("taskkill.out", "ok\r\n");
  const std::int64_t pid = startSleeper("sleeper");
  ASSERT_GT(pid, 0);
  // The guard is created as soon as the PID is known to be valid, so a failed assertion further
  // down still ends the process.
  Running sleeper(pid);
  writeText(path("k.pid"), std::to_string(pid));

  auto stopped = Stop(path("k.pid"));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "le PID " + std::to_string(pid) + " du pid file " +
                                           path("k.pid") + " n'est pas kessnar-cli (processus " +
                                           base::Quote("sleeper.exe") + "), rien n'est arrêté");
  EXPECT_THAT(calls(), Not(HasSubstr("taskkill")));
  EXPECT_TRUE(sleeper.alive());
}

// The upper-case name still counts as the program's own, as file names on Windows ignore case.
TEST_F(FakeToolsWindows, EndsAProcessNamedLikeTheProgram) {
  reply("taskkill.out", "ok\r\n");
  const std::int64_t pid = startSleeper("KESSNAR-CLI");
  ASSERT_GT(pid, 0);
  Running service(pid);
  writeText(path("k.pid"), std::to_string(pid));

  auto stopped = Stop(path("k.pid"));
  ASSERT_TRUE(stopped) << stopped.error().message();
  // Looks for the one call anywhere in the log instead of comparing the whole, so other recorded
  // runs do not matter.
  EXPECT_THAT(calls(), HasSubstr("taskkill\t/PID\t" + std::to_string(pid) + "\t/T\n"));
}

class DaemonFilesWindows : public ScratchTest {};

// Only the log file itself as standard output makes a reopening point it at
// the log path again.
TEST_F(DaemonFilesWindows, StandardOutputIsRecognisedAsTheLogFile) {
  const std::string log = path("k.log");
  auto file = platform::OpenAppendNoFollow(log, {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(file) << file.error().message();
  writeText(path("other.log"), "");

  // Results are only stored while the handle is replaced. The checks follow the restore, so that
  // their messages reach the real output and not the log file.
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(file->handle()));
  const bool self = platform::StandardOutputIsFile(log);
  const bool other = platform::StandardOutputIsFile(path("other.log"));
  const bool missing = platform::StandardOutputIsFile(path("missing.log"));
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // Asked again after the restore: the same path no longer matches, so the answer follows the
  // current handle.
  const bool notAFile = platform::StandardOutputIsFile(log);

  EXPECT_TRUE(self);
  EXPECT_FALSE(other);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(notAFile);
}

// Only a live program of our own name is a service already running; a pid
// file naming another program is stale.
TEST_F(FakeToolsWindows, ARunningServiceIsAKessnarCli) {
  const std::int64_t other = startSleeper("sleeper");
  const std::int64_t ours = startSleeper("KESSNAR-CLI");
  ASSERT_GT(other, 0);
  ASSERT_GT(ours, 0);
  Running otherRunning(other);
  Running oursRunning(ours);
  // The process is alive, but its name is not ours, so it does not block a new start. The second
  // file ends in a line break, which is ignored.
  writeText(path("k.pid"), std::to_string(other));
  EXPECT_EQ(runningService(path("k.pid")), std::nullopt);
  writeText(path("k.pid"), std::to_string(ours) + "\r\n");
  EXPECT_EQ(runningService(path("k.pid")), ours);
}

// The real program as a service under this system.
class ServiceWindows : public FakeToolsWindows {
 protected:
  // The guard lives for one block only, so the service is ended right there, before the base class
  // restores the environment and its folder goes.
  void TearDown() override {
    if (service > 0) {
      Running ended(service);
    }
    FakeToolsWindows::TearDown();
  }

  // Standard error is merged into the output because the tests look for error texts there as well;
  // the 60 s limit keeps a launcher that hangs from blocking the run.
  static platform::Completed runCli(std::vector<std::string> args) {
    return platform::Run({.name = windowsPath(KESSNAR_CLI_PATH),
                          .args = std::move(args),
                          .mergeStderr = true,
                          .timeout = 60s});
  }

  // Polls every 20 ms for at most 60 s. The condition is checked before the clock, so one that
  // holds at once costs no sleep.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Stays -1 in a test that starts nothing, and the teardown then has nothing to end.
  std::int64_t service = -1;
};

TEST_F(ServiceWindows, StartsLogsAndStopsThroughTaskkill) {
  // Any other value than "1" is the launching side; the child gets "1".
  ScopedEnv inherited("kessnar_daemon", "true");
  const std::string pidFile = path("k.pid");
  const std::string log = path("k.log");
  const platform::Completed launched =
      runCli({"--daemon", "--interval", "1", "--pidfile", pidFile, "--logfile", log});
  ASSERT_TRUE(launched.status) << launched.status.error().message() << launched.output;
  std::smatch match;
  // The whole output has to match, so an extra line from the launcher would fail here. The first
  // group is the PID, the second the log path.
  ASSERT_TRUE(std::regex_match(launched.output, match,
                               std::regex("Daemon démarré \\(PID (\\d+)\\), log: (.*)\n")))
      << launched.output;
  // Stored in the fixture at once, so the teardown ends the service even if a later assertion
  // stops the test.
  service = std::stoll(match[1]);
  EXPECT_EQ(match[2], log);

  // The pid file must come to name the process that the launcher announced.
  ASSERT_TRUE(eventually([&] { return readText(pidFile) == std::to_string(service); }))
      << readText(pidFile);
  // Counts the lines that begin with the marker. The line break in the pattern excludes the marker
  // inside a line, and the step of one after each hit moves the search past it.
  auto summaries = [&] {
    const std::string text = readText(log);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("\n[MONITOR] ", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  };
  // Two summaries show that the loop goes on after its first round.
  ASSERT_TRUE(eventually([&] { return summaries() >= 2; })) << readText(log);
  EXPECT_TRUE(std::regex_search(
      readText(log),
      std::regex("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] Daemon démarré \\(PID " +
                 std::to_string(service) +
                 "\\), intervalle 1s\nDémarrage du moteur de surveillance\\.\\.\\.\n")))
      << readText(log);

  reply("taskkill.out", "Opération réussie.\r\n");
  const platform::Completed stopped = runCli({"--stop", "--pidfile", pidFile});
  ASSERT_TRUE(stopped.status) << stopped.status.error().message() << stopped.output;
  EXPECT_EQ(stopped.output, "Daemon arrêté.\n");
  // The stop went through the fake taskkill with the service's PID, and the pid file still holds
  // that number afterwards.
  EXPECT_THAT(calls(), HasSubstr("taskkill\t/PID\t" + std::to_string(service) + "\t/T\n"));
  EXPECT_EQ(readText(pidFile), std::to_string(service));
}

// The log cannot be opened on a folder, and the launcher reports it itself with a failing status.
// The absent pid file shows that no service got as far as writing it.
TEST_F(ServiceWindows, LogPathThatIsAFolderStartsNothing) {
  const platform::Completed launched =
      runCli({"--daemon", "--interval", "1", "--pidfile", path("k.pid"), "--logfile", path("")});
  ASSERT_FALSE(launched.status);
  EXPECT_THAT(launched.output, StartsWith("Erreur daemon: impossible d'ouvrir le log: "));
  EXPECT_FALSE(std::filesystem::exists(path("k.pid")));
}

}  // namespace
}  // namespace kessnar::daemon
