// A snapshot taken through the Linux provider on a fixture machine short of
// RAM: the suggestions name that machine's largest processes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "hardware/linux_provider.hpp"
#include "monitor/monitor.hpp"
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
  auto engine = NewMonitor(provider, base::Duration(0));
  const models::SystemStats stats = engine.CollectSnapshot();

  EXPECT_EQ(stats.Status, "WARNING");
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

}  // namespace
}  // namespace kessnar::monitor
