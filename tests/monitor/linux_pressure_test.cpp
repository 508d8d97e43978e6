// A snapshot taken through the Linux provider on a fixture machine short of
// RAM: the suggestions name that machine's largest processes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "hardware/linux/linux_provider.hpp"
#include "monitor/monitor.hpp"
#include "status/rules.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::monitor {
namespace {

TEST(LinuxPressure, RAMSuggestionsComeFromTheProcessTable) {
  testing::ToolFixture tools;  // nvidia-smi answers nothing: no GPU
  testing::TempFolder root;
  std::filesystem::copy(std::string(KESSNAR_FIXTURES_DIR) + "/linux/desktop/proc",
                        root.Join("proc"), std::filesystem::copy_options::recursive);
  // 90 % of 32,000 MB in use.
  std::ofstream(root.Join("proc") + "/meminfo", std::ios::trunc)
      << "MemTotal:       32768000 kB\nMemFree:  100 kB\nMemAvailable:    3276800 kB\n"
      << "SwapTotal: 0 kB\nSwapFree: 0 kB\n";
  std::ofstream(root.Join("proc") + "/stat", std::ios::trunc) << "cpu  10 0 10 980 0 0 0 0 0 0\n";

  hardware::LinuxProvider provider(hardware::HostRoots(root.path()), std::chrono::seconds(30), 4096,
                                   [](std::chrono::nanoseconds) {});
  const auto servers = inference::NewModelProbe(hardware::ProbeMode::Tools);
  Monitor engine(provider, *servers, Settings{});
  const models::SystemStats stats = engine.CollectSnapshot();

  EXPECT_EQ(status::Word(stats.Status), "WARNING");
  EXPECT_DOUBLE_EQ(stats.Memory.Percentage, 90);
  std::vector<std::string> suggested;
  for (const auto& s : stats.Suggestions) {
    EXPECT_EQ(s.Kind, "ram");
    suggested.push_back(std::to_string(s.PID) + " " + s.Process);
  }
  // Largest resident sets first; Xorg and systemd are protected, kernel
  // threads and vanished processes never appear.
  EXPECT_EQ(suggested,
            (std::vector<std::string>{"5120 python3", "2231 firefox", "4410 Isolated Web Co"}));
}

// PID 1 and this program are the largest processes, the shell it was typed
// into and that shell's sshd come next, and two kernel threads have no
// memory: none of them is ever suggested, in RAM or in VRAM.
TEST(LinuxPressure, NeverSuggestsInitThisProgramItsAncestorsOrKernelThreads) {
  testing::ToolFixture tools;
  tools.Reply("gpu", "0, 9500, 10000\n");
  tools.Reply("compute",
              "1, /usr/bin/process_api, 2048\n4242, kessnar-cli, 10\n"
              "700, bash, 5\n5120, python3, 7000\n");
  hardware::LinuxProvider provider(
      hardware::HostRoots(std::string(KESSNAR_FIXTURES_DIR) + "/linux/session"),
      std::chrono::seconds(30), 4096, [](std::chrono::nanoseconds) {});
  provider.SetSelf(4242);
  const auto servers = inference::NewModelProbe(hardware::ProbeMode::Tools);  // none asked
  Monitor engine(provider, *servers, Settings{});
  const models::SystemStats stats = engine.CollectSnapshot();

  EXPECT_EQ(status::Word(stats.Status), "CRITICAL");
  std::vector<std::string> suggested;
  for (const auto& s : stats.Suggestions) {
    suggested.push_back(s.Kind + " " + std::to_string(s.PID) + " " + s.Process);
  }
  EXPECT_EQ(suggested,
            (std::vector<std::string>{"vram 5120 python3", "ram 5300 jupyter-lab", "ram 5400 node",
                                      "ram 5600 tensorboard", "ram 5500 sleep"}));
}

}  // namespace
}  // namespace kessnar::monitor
