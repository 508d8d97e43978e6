/*
 * Runs real shell scripts as alert commands to check how Hooks delivers: one command at a time,
 * with only the newest waiting change kept, and failures reported back. Each test writes its
 * script into a folder of its own, announces changes, then polls the script's log or the failure
 * list, because delivery goes on while the test continues.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "alerts/hooks.hpp"

namespace kessnar::alerts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CommandHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of the tests apart, and clearing the folder first removes
    // what an interrupted run left behind.
    dir = fs::temp_directory_path() /
          ("kessnar-hooks-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A script that logs its status and its JSON file's status line, takes
  // `seconds`, then exits with `code`.
  std::string script(int seconds, int code) {
    const fs::path path = dir / "hook.sh";
    // The log line is written before the sleep, so a test can tell that a command has started
    // while it is still running. grep -c prints the number of matching lines: 1 for a critical
    // document, 0 for the others.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$KESSNAR_STATUS $(grep -c CRITICAL \"$KESSNAR_JSON\")\" >> "
                        << (dir / "log").string() << "\nsleep " << seconds << "\nexit " << code
                        << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  std::string log() const {
    std::stringstream text;
    text << std::ifstream(dir / "log").rdbuf();
    return text.str();
  }

  static Settings onAlert(std::string command) {
    Settings settings;
    settings.onAlert = std::move(command);
    return settings;
  }

  static Notice notice(models::Status status) {
    return Notice{
        .change = {status, std::nullopt},
        .reasons = {},
        .time = "2026-12-17T10:00:00Z",
        .snapshot = {
            {"status", std::string(status == models::Status::Critical ? "CRITICAL" : "OK")}}};
  }

  // Gives up silently after 100 rounds of 50 ms, about five seconds, so the checks after it must
  // catch a condition that never came true.
  template <class Done>
  static void waitFor(Done done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(50ms);
  }

  fs::path dir;
};

// A change that comes while the command runs waits; only the latest of them does.
TEST_F(CommandHookTest, OneAtATimeAndOnlyTheLatestWaits) {
  {
    Hooks hooks = Hooks::FromSettings(onAlert(script(1, 0)));
    hooks.Announce(notice(models::Status::OK));
    // The first command must be running before the next two changes come; otherwise OK could
    // itself still be waiting and be replaced.
    waitFor([&] { return !log().empty(); });
    hooks.Announce(notice(models::Status::Warning));
    hooks.Announce(notice(models::Status::Critical));
    // "OK 0" and its line break make 5 characters, so a longer log means the second command has
    // started.
    waitFor([&] { return log().size() > 5; });
  }  // waits for the delivery under way
  EXPECT_EQ(log(), "OK 0\nCRITICAL 1\n");
  // The documents handed over are gone with their commands.
  const std::string ours = "kessnar-alert-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(ours)) << entry.path();
  }
}

TEST_F(CommandHookTest, AFailedCommandIsReported) {
  const std::string command = script(0, 3);
  Hooks hooks = Hooks::FromSettings(onAlert(command));
  hooks.Announce(notice(models::Status::Critical));
  std::vector<HookFailure> failures;
  waitFor([&] {
    // Failures are gathered over all polls, since those taken in one round may not be handed out
    // again.
    std::ranges::move(hooks.TakeFailures(), std::back_inserter(failures));
    return !failures.empty();
  });
  EXPECT_EQ(failures, (std::vector<HookFailure>{{"commande", command + " : exit status 3"}}));
}

}  // namespace
}  // namespace kessnar::alerts
