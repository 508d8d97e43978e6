/*
 * Checks which processes Suggest proposes to end, in which order and with which figures, and which
 * names isProtected refuses. The table tests build process lists with gpuUser and ramUser and
 * compare the result as (kind, PID) pairs. The lists are passed as variables that Suggest may
 * reorder, which one test checks directly.
 */
#include "action/action.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kessnar::action {
namespace {

using models::Process;
using Picked = std::vector<std::pair<std::string, std::int64_t>>;  // (kind, PID)

// The -1 stands for a figure that was not measured, here the RAM and in ramUser the VRAM.
Process gpuUser(std::int64_t pid, std::string name, double vramMB) {
  return Process{pid, std::move(name), vramMB, -1, 0};
}
Process ramUser(std::int64_t pid, std::string name, double ramMB) {
  return Process{pid, std::move(name), -1, ramMB, 0};
}

// Keeps the order of the list, so the comparisons check the ranking as well as the choice.
Picked picked(const std::vector<models::Suggestion>& list) {
  Picked out;
  for (const auto& s : list) out.emplace_back(s.Kind, s.PID);
  return out;
}

// The limit of 5 applies to RAM suggestions, not to VRAM ones: seven GPU users give seven. A
// process suggested for VRAM is not suggested again for RAM, but one whose VRAM is unknown still
// can be. In the last case PIDs 1 and 2 are already taken and 3 is protected, so the five RAM
// places go to 4 through 8, and 9 is left out.
TEST(SuggestTest, Cases) {
  const struct {
    std::string name;
    models::Status status;
    std::vector<Process> vram;
    std::vector<Process> ram;
    Picked want;
  } cases[] = {
      {"OK status",
       models::Status::OK,
       {gpuUser(1, "blender", 900)},
       {ramUser(2, "chrome", 900)},
       {}},
      {"seven GPU users, no limit",
       models::Status::Warning,
       {gpuUser(1, "a", 100), gpuUser(2, "b", 700), gpuUser(3, "c", 300), gpuUser(4, "d", 500),
        gpuUser(5, "e", 200), gpuUser(6, "f", 600), gpuUser(7, "g", 400)},
       {},
       {{"vram", 2}, {"vram", 6}, {"vram", 4}, {"vram", 7}, {"vram", 3}, {"vram", 5}, {"vram", 1}}},
      {"same PID twice on the GPU",
       models::Status::Critical,
       {gpuUser(9, "blender", 500), gpuUser(9, "blender", 300)},
       {},
       {{"vram", 9}, {"vram", 9}}},
      {"PID in both lists",
       models::Status::Critical,
       {gpuUser(4242, "blender", 2048)},
       {ramUser(4242, "blender", 9000), ramUser(7, "chrome", 1000)},
       {{"vram", 4242}, {"ram", 7}}},
      {"protected processes skipped",
       models::Status::Critical,
       {gpuUser(1, "dwm.exe", 900), gpuUser(2, "blender", 100)},
       {ramUser(3, "svchost.exe", 5000), ramUser(4, "chrome", 400), ramUser(5, "Explorer.EXE", 300),
        ramUser(6, "code", 200), ramUser(7, "slack", 100)},
       {{"vram", 2}, {"ram", 4}, {"ram", 6}, {"ram", 7}}},
      {"VRAM not available is no consumption",
       models::Status::Critical,
       {gpuUser(1, "python", -1), gpuUser(2, "blender", 100)},
       {ramUser(1, "python", 900)},
       {{"vram", 2}, {"ram", 1}}},
      {"topN reached",
       models::Status::Warning,
       {},
       {ramUser(1, "a", 10), ramUser(2, "b", 20), ramUser(3, "c", 30), ramUser(4, "d", 40),
        ramUser(5, "e", 50), ramUser(6, "f", 60), ramUser(7, "g", 70)},
       {{"ram", 7}, {"ram", 6}, {"ram", 5}, {"ram", 4}, {"ram", 3}}},
      {"skipped entries do not count toward topN",
       models::Status::Warning,
       {gpuUser(1, "a", 10), gpuUser(2, "b", 10)},
       {ramUser(1, "a", 90), ramUser(2, "b", 80), ramUser(3, "kessnar-cli", 75),
        ramUser(4, "d", 70), ramUser(5, "e", 60), ramUser(6, "f", 50), ramUser(7, "g", 40),
        ramUser(8, "h", 30), ramUser(9, "i", 20)},
       {{"vram", 1}, {"vram", 2}, {"ram", 4}, {"ram", 5}, {"ram", 6}, {"ram", 7}, {"ram", 8}}},
  };
  // Copied, not referenced: the cases are const, and Suggest sorts the lists it is given.
  for (auto c : cases) {
    EXPECT_EQ(picked(NewGenerator(5).Suggest(c.status, c.vram, c.ram)), c.want) << c.name;
  }
}

TEST(SuggestTest, RecordsCarryTheProbeFigures) {
  std::vector<Process> vram{gpuUser(10, "Blender.exe", 2048.4)};
  std::vector<Process> ram{ramUser(20, "chrome.exe", 1536.6)};
  const auto list = NewGenerator(5).Suggest(models::Status::Warning, vram, ram);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Process, "Blender.exe");
  // The figure is expected exactly as measured, with its decimals; rounding is left to the
  // display.
  EXPECT_EQ(list[0].MemoryMB, 2048.4);
  EXPECT_EQ(list[0].Reason, "consommateur de VRAM (pression GPU)");
  EXPECT_EQ(list[0].Action, "terminer");
  EXPECT_EQ(list[1].MemoryMB, 1536.6);
  EXPECT_EQ(list[1].Reason, "consommateur de RAM (pression mémoire)");
  EXPECT_EQ(list[1].Action, "terminer");
}

// With status OK the caller's list keeps its order. Under pressure it ends in descending order,
// 30, 20, 10, which are PIDs 2, 3 and 1.
TEST(SuggestTest, SortsTheListsInPlaceOnlyUnderPressure) {
  const std::vector<Process> unsorted{gpuUser(1, "a", 10), gpuUser(2, "b", 30),
                                      gpuUser(3, "c", 20)};
  std::vector<Process> vram = unsorted;
  std::vector<Process> ram;
  NewGenerator(5).Suggest(models::Status::OK, vram, ram);
  EXPECT_EQ(vram[0].PID, 1);
  NewGenerator(5).Suggest(models::Status::Warning, vram, ram);
  EXPECT_EQ(vram[0].PID, 2);
  EXPECT_EQ(vram[2].PID, 1);
}

// Every comparison with NaN is false, which breaks the strict weak ordering std::sort requires, so
// the sort must treat NaN apart. Multiples of 3 get NaN here, 39 among them, which makes 38 the
// largest real figure. All 40 entries must still come back, those with NaN included.
TEST(SuggestTest, NotANumberDoesNotBreakTheSort) {
  std::vector<Process> vram;
  for (int i = 0; i < 40; ++i) {
    vram.push_back(gpuUser(i, "p", i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : i));
  }
  std::vector<Process> ram;
  const auto list = NewGenerator(5).Suggest(models::Status::Warning, vram, ram);
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list[0].PID, 38);
}

// Case does not matter, and a protected word may stand inside a longer name, as in "MyInitTool".
// Directories do not count: "/home/ana/initial/train" is judged as "train". "kworker/0:1" has a
// slash but is no path, and must stay protected.
TEST(ProtectedTest, Names) {
  const struct {
    std::string name;
    bool want;
  } cases[] = {
      {"svchost", true},
      {"svchost.exe", true},
      {"Explorer.EXE", true},
      {"MyInitTool", true},
      {"kessnar-cli", true},
      {"SystemSettings", true},
      {"Xwayland", true},
      {"rcu_sched", true},
      {"NVIDIA-SMI.EXE", true},
      {"chrome", false},
      {"blender", false},
      {"", false},
      {"python3.11", false},
      // A path is judged by its executable alone, without ".exe".
      {"C:\\Windows\\System32\\dwm.exe", true},
      {"/usr/lib/kessnar/kessnar-cli", true},
      {"/home/ana/initial/train", false},
      {"C:\\Services\\render.exe", false},
      {"./System/run", false},
      {"D:\\kessnar-jobs\\blender.exe", false},
      {"kworker/0:1", true},
  };
  // The name is added to the failure message because the loop runs the same expectation for each
  // case.
  for (const auto& c : cases) EXPECT_EQ(isProtected(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace kessnar::action
