/*
 * Checks the parts of the service that need no running process: the command line and environment
 * its launcher builds, the text exchanged over the ready pipe, the log line format, and the pid
 * and log files. The expected argument lists are exact, so a new option has to keep its place in
 * the order. The ready pipe tests feed readyMessage straight into readyOutcome, which keeps the
 * two sides in agreement. The file tests work in a scratch folder and stop at refusals, so nothing
 * is signalled.
 */
#include "daemon/daemon.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/daemon_internal.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ScratchTest;

// Settings not named here keep their defaults, which is why no other option shows up in the
// expected lists.
Options options(base::Duration interval, bool swap, bool noSuggest) {
  Options opts{.Settings = {}, .PIDFile = "run/k.pid", .LogFile = "C:\\logs dir\\k.log"};
  opts.Settings.interval = interval;
  opts.Settings.swap = swap;
  opts.Settings.noSuggest = noSuggest;
  return opts;
}

// The child is started with --daemon again; the environment, not the arguments, tells it that it
// is the service. Paths with spaces or backslashes stay single, unquoted arguments.
TEST(DaemonArguments, AllSettingsInOrder) {
  EXPECT_THAT(daemonArguments(options(2s, true, true)),
              ElementsAre("--daemon", "--interval", "2", "--swap", "--no-suggest", "--pidfile",
                          "run/k.pid", "--logfile", "C:\\logs dir\\k.log"));
}

// A switch that is off is left out, not passed with a false value, and one switch does not depend
// on the other.
TEST(DaemonArguments, SwitchesLeftOutWhenOff) {
  EXPECT_THAT(daemonArguments(options(90s, false, false)),
              ElementsAre("--daemon", "--interval", "90", "--pidfile", "run/k.pid", "--logfile",
                          "C:\\logs dir\\k.log"));
  EXPECT_THAT(daemonArguments(options(2s, false, true)),
              ElementsAre("--daemon", "--interval", "2", "--no-suggest", "--pidfile", "run/k.pid",
                          "--logfile", "C:\\logs dir\\k.log"));
}

// The server list stays one argument, commas and IPv6 brackets included; it is not split on the
// way.
TEST(DaemonArguments, TextfileAndServersPassedOn) {
  Options opts = options(2s, false, false);
  opts.Settings.textfile = "C:\\textfile inputs\\kessnar.prom";
  opts.Settings.inference = "127.0.0.1:8080,[::1]:8000";
  EXPECT_THAT(daemonArguments(opts), ElementsAre("--daemon", "--interval", "2", "--textfile",
                                                 "C:\\textfile inputs\\kessnar.prom", "--inference",
                                                 "127.0.0.1:8080,[::1]:8000", "--pidfile",
                                                 "run/k.pid", "--logfile", "C:\\logs dir\\k.log"));
}

// The command keeps its inner quotes, because the child has to receive the same text that the user
// gave.
TEST(DaemonArguments, AlertOptionsPassedOnWhenChosen) {
  Options opts = options(2s, false, false);
  opts.Settings.alerts = {.confirm = 3,
                          .hysteresis = 4,
                          .onAlert = "'C:\\alert dir\\a.cmd' x",
                          .webhook = "http://127.0.0.1:9/h",
                          .notify = true};
  EXPECT_THAT(
      daemonArguments(opts),
      ElementsAre("--daemon", "--interval", "2", "--confirm", "3", "--hysteresis", "4",
                  "--on-alert", "'C:\\alert dir\\a.cmd' x", "--webhook", "http://127.0.0.1:9/h",
                  "--notify", "--pidfile", "run/k.pid", "--logfile", "C:\\logs dir\\k.log"));
}

// With only a path set, the rotation options are absent and the child applies its own defaults.
// They appear once they are given values.
TEST(DaemonArguments, HistoryPassedOnWithItsRotationWhenChosen) {
  Options opts = options(2s, false, false);
  opts.Settings.history.path = "C:\\logs dir\\kessnar.history.jsonl";
  EXPECT_THAT(daemonArguments(opts), ElementsAre("--daemon", "--interval", "2", "--history",
                                                 "C:\\logs dir\\kessnar.history.jsonl", "--pidfile",
                                                 "run/k.pid", "--logfile", "C:\\logs dir\\k.log"));
  opts.Settings.history.maxMB = 8;
  opts.Settings.history.files = 2;
  EXPECT_THAT(
      daemonArguments(opts),
      ElementsAre("--daemon", "--interval", "2", "--history", "C:\\logs dir\\kessnar.history.jsonl",
                  "--history-max", "8", "--history-files", "2", "--pidfile", "run/k.pid",
                  "--logfile", "C:\\logs dir\\k.log"));
}

// Only what differs from the machine's own roots and the default mode is passed on.
TEST(DaemonArguments, ProbeModeAndRootsPassedOnWhenChosen) {
  Options opts = options(2s, false, false);
  opts.Settings.measuring.mode = hardware::ProbeMode::Native;
  opts.Settings.measuring.procfs = "/host/proc";
  opts.Settings.explain = true;
  EXPECT_THAT(
      daemonArguments(opts),
      ElementsAre("--daemon", "--interval", "2", "--probes", "native", "--explain", "--procfs",
                  "/host/proc", "--pidfile", "run/k.pid", "--logfile", "C:\\logs dir\\k.log"));
  opts.Settings.measuring.mode = hardware::ProbeMode::Tools;
  // Index 4 is the mode: --daemon, --interval, 2 and --probes come before it.
  EXPECT_EQ(daemonArguments(opts).at(4), "tools");
}

// The command line carries whole seconds, so a fraction is lost on the way: 1900 ms becomes 1 and
// -1500 ms becomes -1, not -2. The function does not reject zero or negative values.
TEST(DaemonArguments, IntervalInWholeSecondsTruncatedTowardZero) {
  struct Case {
    base::Duration interval;
    std::string seconds;
  };
  // INT64_MAX nanoseconds is 9223372036.85 s and still truncates as expected. The last case is
  // 9000000000.999999999 s: doubles of that size are about 0.000002 apart, so the nearest one is
  // 9000000001 and the truncation comes too late.
  const std::vector<Case> cases{
      {1900ms, "1"},
      {999ms, "0"},
      {0s, "0"},
      {-1500ms, "-1"},
      {base::Duration(INT64_MAX), "9223372036"},
      // The fraction, added as a real, rounds up into the next second here.
      {base::Duration(9'000'000'000'999'999'999), "9000000001"},
  };
  for (const Case& c : cases) {
    // Index 2 is the value that follows --interval.
    EXPECT_EQ(daemonArguments(options(c.interval, false, false)).at(2), c.seconds)
        << c.interval.count() << "ns";
  }
}

// Names are compared whole, up to the equals sign: KESSNAR_DAEMONS and XKESSNAR_DAEMON survive
// although they contain the name. Each inherited copy is removed, duplicates included, since a
// leftover one could win over the value added at the end. The order of the others is kept.
TEST(DaemonEnvironment, InheritedEntriesReplacedByTheReadyPipeThenTheFinalEntry) {
  EXPECT_THAT(daemonEnvironment({"PATH=/bin", "KESSNAR_DAEMON=true", "HOME=/h", "KESSNAR_DAEMON=1 ",
                                 "KESSNAR_READY_FD=9", "KESSNAR_DAEMONS=x", "XKESSNAR_DAEMON=y"},
                                "3"),
              ElementsAre("PATH=/bin", "HOME=/h", "KESSNAR_DAEMONS=x", "XKESSNAR_DAEMON=y",
                          "KESSNAR_READY_FD=3", "KESSNAR_DAEMON=1"));
  // The pipe number is passed through as text, so it may have several digits.
  EXPECT_THAT(daemonEnvironment({}, "1234"),
              ElementsAre("KESSNAR_READY_FD=1234", "KESSNAR_DAEMON=1"));
}

// What the service says through the ready pipe, and how its launcher reads it.
TEST(ReadyPipe, TheLauncherReadsWhatTheServiceSaid) {
  // The service's error text must reach the launcher word for word, accents and parentheses
  // included, because the launcher shows it as its own error.
  const std::string failure =
      "impossible d'écrire le pid file: refus: pid file est un lien symbolique (k.pid)";
  // An empty expected value stands for a successful start.
  EXPECT_TRUE(readyOutcome({.text = readyMessage({}), .closed = true}, 42, "k.log"));
  auto failed = readyOutcome(
      {.text = readyMessage(std::unexpected(base::Error(failure))), .closed = true}, 42, "k.log");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), failure);
}

// Without a complete message, the closed flag picks the error: closed means that the service ended
// without confirming, still open means that the wait ran out.
TEST(ReadyPipe, ASilentServiceNamesItsPidAndLog) {
  const std::string ended =
      "le daemon (PID 42) s'est arrêté sans confirmer son démarrage, voir le log: k.log";
  const std::string silent =
      "le daemon (PID 42) n'a pas confirmé son démarrage en 5 s, voir le log: k.log";
  struct Case {
    std::string text;
    bool closed;
    // A reference, so the two texts above must outlive the table; they do, being locals declared
    // before it.
    const std::string& error;
  };
  // A lone o is not the full confirmation and must not pass for one. Half an error message on an
  // open pipe is not shown either, as its end may still be missing.
  const std::vector<Case> cases{
      {"", true, ended},
      {"o", true, ended},
      {"", false, silent},
      {"erreur: moitié", false, silent},
  };
  for (const Case& c : cases) {
    platform::PipeText said;
    said.text = c.text;
    said.closed = c.closed;
    auto outcome = readyOutcome(said, 42, "k.log");
    ASSERT_FALSE(outcome) << c.text;
    EXPECT_EQ(outcome.error().message(), c.error) << c.text;
  }
}

// Single digits are padded to two places, so lines have a fixed-width prefix and sort by time. The
// newline belongs to the line.
TEST(LogLine, TimestampInBracketsThenMessage) {
  EXPECT_EQ(logLine({.year = 2025, .month = 3, .day = 7, .hour = 9, .minute = 5, .second = 2},
                    "Daemon démarré (PID 42), intervalle 2s"),
            "[2025-03-07 09:05:02] Daemon démarré (PID 42), intervalle 2s\n");
}

class DaemonFiles : public ScratchTest {};

// Each block closes the file before the next opening. A second opening that truncated would leave
// only the b line.
TEST_F(DaemonFiles, OpenLogFileCreatesThenAppends) {
  const std::string log = path("k.log");
  {
    auto file = openLogFile(log);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->Write("a\n"));
  }
  {
    auto file = openLogFile(log);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->Write("b\n"));
  }
  EXPECT_EQ(readText(log), "a\nb\n");
}

// The folder is refused for what it is: the message must not blame a symbolic link.
TEST_F(DaemonFiles, OpenLogFileFailsOnAFolder) {
  auto file = openLogFile(path(""));
  ASSERT_FALSE(file);
  EXPECT_THAT(file.error().message(), ::testing::Not(::testing::HasSubstr("lien symbolique")));
}

TEST_F(DaemonFiles, PidFileHoldsTheDigitsOnly) {
  const std::string pidFile = path("k.pid");
  // The old text is longer than the new one, so an overwrite without truncation would leave its
  // tail after 4242.
  writeText(pidFile, "123456789 old content\n");
  ASSERT_TRUE(writePidFile(pidFile, 4242));
  EXPECT_EQ(readText(pidFile), "4242");
  ASSERT_TRUE(writePidFile(path("new.pid"), 7));
  EXPECT_EQ(readText(path("new.pid")), "7");
}

// The links point to a file that does not exist. Following one for writing would create it, so the
// absent target at the end shows that neither call went through.
TEST_F(DaemonFiles, LinksAreRefusedWithoutFollowingThem) {
  const std::string target = path("target");
  const std::string log = path("k.log");
  const std::string pidFile = path("k.pid");
  // Some systems or accounts do not allow symbolic links; the test is then skipped, not failed.
  if (!makeLink(target, log) || !makeLink(target, pidFile)) GTEST_SKIP() << "no symbolic links";

  auto file = openLogFile(log);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "refus: log file est un lien symbolique (" + log + ")");

  auto written = writePidFile(pidFile, 4242);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "refus: pid file est un lien symbolique (" + pidFile + ")");

  EXPECT_FALSE(std::filesystem::exists(target));
}

// A folder in place of the pid file gets the same answer as no file at all: neither can be read.
TEST_F(DaemonFiles, StopRefusesAMissingOrUnreadablePidFile) {
  for (const std::string& pidFile : {path("absent.pid"), path("")}) {
    auto stopped = Stop(pidFile);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "daemon non trouvé (pid file absent: " + pidFile + ")");
  }
}

// The content must be digits alone once the blanks around it are gone, greater than zero and
// within range; the last entry has twenty digits, more than 64 bits can hold. Zero and negative
// numbers matter most, since on POSIX kill would take them for groups of processes.
TEST_F(DaemonFiles, StopRefusesContentThatIsNotAPositiveNumber) {
  const std::string pidFile = path("k.pid");
  for (const std::string content :
       {"abc", "0", "-3", "", " \r\n", "+0", "42abc", "4 2", "0x10", "99999999999999999999"}) {
    writeText(pidFile, content);
    auto stopped = Stop(pidFile);
    ASSERT_FALSE(stopped) << content;
    EXPECT_EQ(stopped.error().message(), "pid file invalide: " + pidFile) << content;
    // An invalid file is left as it is, so its content can still be looked at.
    EXPECT_EQ(readText(pidFile), content);
  }
}

// Writing refuses a link, reading does not: the error is about the content abc, which shows that
// the target was read.
TEST_F(DaemonFiles, StopReadsThroughALink) {
  const std::string pidFile = path("k.pid");
  writeText(path("real.pid"), "abc");
  if (!makeLink(path("real.pid"), pidFile)) GTEST_SKIP() << "no symbolic links";
  auto stopped = Stop(pidFile);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "pid file invalide: " + pidFile);
}

}  // namespace
}  // namespace kessnar::daemon
