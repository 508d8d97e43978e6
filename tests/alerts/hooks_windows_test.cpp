#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alerts/hooks.hpp"
#include "platform/files.hpp"
#include "platform/notice.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::alerts {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using testing::ToolFixture;

Notice Critical() {
  return Notice{.change = {models::Status::Critical, models::Status::Warning},
                .reasons = {"Statut CRITICAL : RAM 93.0 % (seuil 92)"},
                .time = "2026-12-17T10:00:00Z",
                .snapshot = {{"status", "CRITICAL"}}};
}

// The command is found on PATH and gets its words as they were quoted.
TEST(CommandHookWindows, RunsTheCommandWithItsWords) {
  ToolFixture tools;
  tools.Reply("taskkill", "");
  {
    Settings settings;
    settings.onAlert = R"(taskkill "a b" C:\dir\x %PATH%)";
    Hooks hooks = Hooks::FromSettings(settings);
    hooks.Announce(Critical());
    for (int i = 0; i < 200 && tools.Calls().empty(); ++i) std::this_thread::sleep_for(50ms);
  }  // waits for the delivery under way
  EXPECT_EQ(tools.Calls(),
            (std::vector<std::vector<std::string>>{{"taskkill", "a b", R"(C:\dir\x)", "%PATH%"}}));
}

// A child given an environment of its own reads that one, not ours.
TEST(CommandHookWindows, RunGivesTheChildItsEnvironment) {
  ToolFixture tools;
  TempFolder elsewhere;
  (void)platform::Run({.name = "taskkill",
                       .args = {"/PID", "1"},
                       .background = true,
                       .environment = {"KESSNAR_FAKE_DIR=" + elsewhere.path()}});
  EXPECT_TRUE(tools.Calls().empty());
  EXPECT_EQ(platform::ReadFile(elsewhere.Join("calls.log")).value_or(""), "taskkill\t/PID\t1\n");
}

// The notification-area balloon: the Win32 calls succeed (under Wine too).
TEST(DesktopNoticeWindows, BalloonShows) {
  const auto shown = platform::ShowDesktopNotice("kessnar-cli : CRITICAL", "RAM 93.0 %",
                                                 platform::Urgency::Critical);
  EXPECT_TRUE(shown) << shown.error().message();
}

}  // namespace
}  // namespace kessnar::alerts
