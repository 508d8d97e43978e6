// The real program as a service: --daemon, the service process, --stop.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "scratch.hpp"
#include "support/tool_fixture.hpp"

extern char** environ;

namespace kessnar::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ScratchTest;
using ::testing::StartsWith;

constexpr auto patience = 60s;

struct Outcome {
  int exitCode = -1;  // -1: did not end by itself
  std::string out;
  std::string err;
};

// Polls `done` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<char*> environmentWithoutService() {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("KESSNAR_DAEMON=")) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

// Whether the test process has no child left, running or ended.
bool noChildren() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class Service : public ScratchTest {
 protected:
  // The service outlives its launcher; adopting it lets the test reap it and
  // read how it ended.
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  static void TearDownTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

  void SetUp() override {
    ScratchTest::SetUp();
    pidFile = path("k.pid");
    log = path("k.log");
  }
  void TearDown() override {
    if (service > 0) {
      kill(service, SIGKILL);
      waitpid(service, nullptr, 0);
    }
    ScratchTest::TearDown();
  }

  Outcome run(const std::vector<std::string>& args) {
    const std::string out = path("run.out");
    const std::string err = path("run.err");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = KESSNAR_CLI_PATH;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = environmentWithoutService();
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    Outcome outcome;
    if (spawned != 0) return outcome;

    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(status)) {
      outcome.exitCode = WEXITSTATUS(status);
    }
    outcome.out = readText(out);
    outcome.err = readText(err);
    return outcome;
  }

  Outcome startService() {
    Outcome launched = run({"--daemon", "--interval", "1", "--pidfile", pidFile, "--logfile", log});
    std::smatch match;
    static const std::regex line("Daemon démarré \\(PID (\\d+)\\), log: (.*)\n");
    if (std::regex_match(launched.out, match, line)) service = std::stoi(match[1]);
    return launched;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::string text = readText(log);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  std::map<int, std::string> openFiles() const {
    std::map<int, std::string> files;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(service) + "/fd", error)) {
      files[std::stoi(entry.path().filename())] =
          std::filesystem::read_symlink(entry.path(), error).string();
    }
    return files;
  }

  int summaryCount(const std::string& file) const {
    int count = 0;
    const std::string text = readText(file);
    for (std::size_t at = 0; (at = text.find("[MONITOR] ", at)) != std::string::npos; ++at) {
      count += at == 0 || text[at - 1] == '\n';
    }
    return count;
  }

  std::string pidFile;
  std::string log;
  pid_t service = -1;  // the service process, once known
};

mode_t modeOf(const std::string& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST_F(Service, StartsLogsAndStops) {
  const Outcome launched = startService();
  ASSERT_EQ(launched.exitCode, 0) << launched.err;
  ASSERT_GT(service, 0) << launched.out;
  EXPECT_EQ(launched.out,
            "Daemon démarré (PID " + std::to_string(service) + "), log: " + log + "\n");
  EXPECT_EQ(launched.err, "");

  // Its launcher waited for it: the pid file and the start line are there.
  EXPECT_EQ(readText(pidFile), std::to_string(service));
  EXPECT_THAT(readText(log), StartsWith("["));
  // A session of its own: the launching terminal's hang-up and Ctrl+C miss it.
  EXPECT_EQ(getsid(service), service);

  auto summaries = [&] {
    int count = 0;
    for (const std::string& line : logLines()) count += line.starts_with("[MONITOR] ");
    return count;
  };
  ASSERT_TRUE(eventually([&] { return summaries() >= 2; })) << readText(log);
  const std::vector<std::string> lines = logLines();
  EXPECT_TRUE(std::regex_match(
      lines.at(0),
      std::regex("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] Daemon démarré \\(PID " +
                 std::to_string(service) + "\\), intervalle 1s")))
      << lines.at(0);
  EXPECT_EQ(lines.at(1), "Démarrage du moteur de surveillance...");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("[ALERTE] ") || lines[i].starts_with("[MONITOR] "))
        << lines[i];
  }

  // Files opened for a probe come and go; a leaked one would stay, and so
  // would the pipe to the launcher. The log is standard output and error.
  const std::string logPath = std::filesystem::canonical(log).string();
  const std::map<int, std::string> expected{{0, "/dev/null"}, {1, logPath}, {2, logPath}};
  std::map<int, std::string> seen;
  EXPECT_TRUE(eventually([&] { return (seen = openFiles()) == expected; }))
      << ::testing::PrintToString(seen);

  const Outcome stopped = run({"--stop", "--pidfile", pidFile});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "Daemon arrêté.\n");
  EXPECT_EQ(stopped.err, "");
  int status = 0;
  ASSERT_EQ(waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  const pid_t ended = service;
  service = -1;
  EXPECT_EQ(readText(pidFile), std::to_string(ended));

  const Outcome again = run({"--stop", "--pidfile", pidFile});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_THAT(again.err, StartsWith("Erreur: "));
  EXPECT_THAT(again.err, HasSubstr("PID " + std::to_string(ended)));
  EXPECT_EQ(again.err.find('\n'), again.err.size() - 1) << again.err;
  EXPECT_EQ(readText(pidFile), std::to_string(ended));
}

TEST_F(Service, LogPathThatIsALinkStartsNothing) {
  ASSERT_TRUE(makeLink(path("elsewhere"), log));
  const Outcome launched = startService();
  EXPECT_EQ(launched.exitCode, 1);
  EXPECT_EQ(launched.out, "");
  EXPECT_EQ(launched.err,
            "Erreur daemon: impossible d'ouvrir le log: refus: log file est un lien symbolique (" +
                log + ")\n");
  EXPECT_TRUE(noChildren());
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

TEST_F(Service, LogPathThatIsAFolderStartsNothing) {
  std::filesystem::create_directory(log);
  const Outcome launched = startService();
  EXPECT_EQ(launched.exitCode, 1);
  EXPECT_EQ(launched.out, "");
  EXPECT_THAT(launched.err, StartsWith("Erreur daemon: impossible d'ouvrir le log: "));
  EXPECT_EQ(launched.err.find('\n'), launched.err.size() - 1) << launched.err;
  EXPECT_TRUE(noChildren());
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

// The service's own error reaches the launcher, which says it and fails; the
// service has ended, its error in the log too.
TEST_F(Service, APidFileTheServiceCannotWriteFailsTheLauncher) {
  struct Case {
    std::string name;
    std::function<void()> makePidPath;
    std::string cause;  // empty: the system's own
  };
  const std::vector<Case> cases{
      {"link", [&] { ASSERT_TRUE(makeLink(path("elsewhere"), pidFile)); },
       "refus: pid file est un lien symbolique (" + pidFile + ")"},
      {"folder", [&] { std::filesystem::create_directory(pidFile); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    c.makePidPath();
    const Outcome launched = startService();
    EXPECT_EQ(launched.exitCode, 1);
    EXPECT_EQ(launched.out, "");
    const std::string prefix = "Erreur daemon: impossible d'écrire le pid file: ";
    EXPECT_THAT(launched.err, StartsWith(prefix));
    if (!c.cause.empty()) {
      EXPECT_EQ(launched.err, prefix + c.cause + "\n");
    }
    EXPECT_EQ(launched.err.find('\n'), launched.err.size() - 1) << launched.err;

    // Adopted once its launcher ended: the only child left.
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    ASSERT_GT(ended, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(readText(log), launched.err);
    EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
    std::filesystem::remove(pidFile);
  }
}

TEST_F(Service, ASecondServiceOnTheSamePidFileIsRefused) {
  const Outcome first = startService();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_GT(service, 0) << first.out;
  const std::string logBefore = readText(log);

  const Outcome second =
      run({"--daemon", "--interval", "1", "--pidfile", pidFile, "--logfile", path("k2.log")});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "Erreur: un daemon tourne déjà (PID " + std::to_string(service) + ")\n");
  EXPECT_FALSE(std::filesystem::exists(path("k2.log")));
  EXPECT_EQ(readText(pidFile), std::to_string(service));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0) << "a second service was started";
}

// A pid file left by a service that is gone, or naming another program
// (here this test), is stale: the service starts over it.
TEST_F(Service, AStalePidFileDoesNotStopAStart) {
  for (const std::string& stale : {std::string("4194304"), std::to_string(getpid())}) {
    SCOPED_TRACE(stale);
    writeText(pidFile, stale);
    const Outcome launched = startService();
    ASSERT_EQ(launched.exitCode, 0) << launched.err;
    ASSERT_GT(service, 0) << launched.out;
    EXPECT_EQ(readText(pidFile), std::to_string(service));
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    service = -1;
  }
}

// logrotate's way: move the log away, then SIGHUP. The service goes on in a
// new file at the log path and lets the moved one go; a link put at the path
// is refused, and the file in use says so.
TEST_F(Service, ReopensItsLogOnHangup) {
  const Outcome launched = startService();
  ASSERT_EQ(launched.exitCode, 0) << launched.err;
  ASSERT_GT(service, 0) << launched.out;
  ASSERT_TRUE(eventually([&] { return summaryCount(log) >= 1; })) << readText(log);

  const std::string rotated = log + ".1";
  std::filesystem::rename(log, rotated);
  ASSERT_EQ(kill(service, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return summaryCount(log) >= 1; })) << readText(rotated);
  EXPECT_EQ(modeOf(log), 0600);
  // The moved file is let go: the standard streams are the new file.
  const std::string logPath = std::filesystem::canonical(log).string();
  const std::vector<std::string> expected{"/dev/null", logPath, logPath};
  std::vector<std::string> seen;
  EXPECT_TRUE(eventually([&] {
    seen.clear();
    for (const auto& [fd, target] : openFiles()) seen.push_back(target);
    return seen == expected;
  })) << ::testing::PrintToString(seen);
  const std::string before = readText(rotated);
  ASSERT_TRUE(eventually([&] { return summaryCount(log) >= 2; })) << readText(log);
  EXPECT_EQ(readText(rotated), before);

  const std::string second = log + ".2";
  std::filesystem::rename(log, second);
  ASSERT_TRUE(makeLink(path("elsewhere"), log));
  ASSERT_EQ(kill(service, SIGHUP), 0);
  const std::string refusal =
      "log non rouvert: refus: log file est un lien symbolique (" + log + ")\n";
  ASSERT_TRUE(eventually([&] { return readText(second).find(refusal) != std::string::npos; }))
      << readText(second);
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
  EXPECT_EQ(waitpid(service, nullptr, WNOHANG), 0) << "the service ended";
}

// The log is on a tmpfs of 64 KiB, already full but for the end of the
// log's last page: the service starts, its lines soon find no room (one is
// cut short), and it goes on. Once there is room again the count of lost
// lines comes first, on a line of its own.
TEST_F(Service, KeepsRunningOnAFullDiskAndCountsTheLostLines) {
  const std::string disk = path("disk");
  std::filesystem::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  log = disk + "/k.log";
  std::string earlier;
  while (earlier.size() < 4000) earlier += "[2026-01-01 00:00:00] plus tôt\n";
  writeText(log, earlier);
  const std::string filler = disk + "/filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }

  kessnar::testing::ToolFixture tools;    // each check calls nvidia-smi: a clock to watch
  tools.Reply("gpu", "0, 1024, 8192\n");  // a tool that answers keeps being asked
  const Outcome launched = startService();
  ASSERT_EQ(launched.exitCode, 0) << launched.err;
  ASSERT_GT(service, 0) << launched.out;
  ASSERT_TRUE(eventually([&] { return tools.Calls().size() >= 6; }));
  std::filesystem::remove(filler);

  static const std::regex lost(
      "\\[ALERTE\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (\\d+) lignes? de log perdues?");
  std::vector<std::string> lines;
  std::size_t alertAt = 0;
  ASSERT_TRUE(eventually([&] {
    lines = logLines();
    for (alertAt = 0; alertAt + 1 < lines.size(); ++alertAt) {
      if (std::regex_match(lines[alertAt], lost)) return true;
    }
    return false;
  })) << readText(log);
  ASSERT_GE(alertAt, 1u);
  std::smatch count;
  std::regex_match(lines[alertAt], count, lost);
  EXPECT_GE(std::stoi(count[1]), 3) << lines[alertAt];
  EXPECT_TRUE(lines[alertAt + 1].starts_with("[")) << lines[alertAt + 1];
  EXPECT_EQ(waitpid(service, nullptr, WNOHANG), 0) << "the service ended";
  for (std::size_t i = alertAt - 2; i < alertAt + 2; ++i) std::cout << "[log] " << lines[i] << "\n";
}

}  // namespace
}  // namespace kessnar::daemon
