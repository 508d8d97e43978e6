/*
 * Runs LinuxProvider on host trees, either stored fixture folders or temporary ones built by the
 * test, and compares its answers and error texts with exact expectations. HostRoots points the
 * provider at such a tree, while ToolFixture plays nvidia-smi with canned replies. The provider's
 * wait is a callback passed to its constructor: in most tests it returns at once, and in the CPU
 * tests it records the requested time and can swap in the next /proc/stat, so two samples differ
 * without real waiting. CPU results therefore depend on the order in which stat is written, the
 * window started and GetCPU called.
 */
#include "hardware/linux/linux_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

using models::Process;
using models::Resource;
using models::TempSensor;
using testing::TempFolder;
using testing::ToolFixture;

// Fixed here so that expected sizes do not depend on the machine running the tests: statm counts
// pages, and 256 pages of 4096 bytes make 1 MB.
constexpr std::int64_t testPageSize = 4096;

std::string FixtureRoot(const std::string& scenario) {
  return std::string(KESSNAR_FIXTURES_DIR) + "/linux/" + scenario;
}

LinuxProvider FixtureProvider(const std::string& scenario) {
  // The wait callback does nothing, so a CPU measurement on a fixture takes both samples back to
  // back.
  return LinuxProvider(HostRoots(FixtureRoot(scenario)), std::chrono::seconds(30), testPageSize,
                       [](std::chrono::nanoseconds) {});
}

// The ASSERT leaves this helper only, which keeps got-> from being used on an error; the calling
// test goes on with its next check.
void ExpectResource(const base::Result<Resource>& got, const Resource& want) {
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_DOUBLE_EQ(got->UsedMB, want.UsedMB);
  EXPECT_DOUBLE_EQ(got->TotalMB, want.TotalMB);
  EXPECT_DOUBLE_EQ(got->Percentage, want.Percentage);
}

// Temperatures are compared with ==, so the provider must arrive at the very double written in the
// table, such as 38.85. A sensor is also expected with status OK and both thresholds at 0.
MATCHER_P3(IsSensor, name, label, tempC, "") {
  return arg.Name == name && arg.Label == label && arg.TempC == tempC &&
         arg.Status == models::Status::OK && arg.WarnC == 0 && arg.CritC == 0;
}

// A process ranked by RAM carries -1 for VRAM, the mark of a figure that was not obtained, and 0
// for swap.
MATCHER_P3(IsRAMProcess, pid, name, ramMB, "") {
  return arg.PID == pid && arg.Name == name && arg.RAMMB == ramMB && arg.VRAMMB == -1 &&
         arg.SwapMB == 0;
}

struct ExpectedSensor {
  std::string name, label;
  double tempC;
};

struct ExpectedProcess {
  std::int64_t pid;
  std::string name;
  double ramMB;
};

// Expected answers for one fixture folder. The order of temps and top counts, since both are
// compared element by element.
struct MachineCase {
  std::string scenario;
  Resource ram;
  std::optional<Resource> swap;       // nothing: no swap configured
  std::vector<ExpectedSensor> temps;  // empty: no sensor at all
  std::int64_t topCount;
  std::vector<ExpectedProcess> top;
};

// Percentages are used over total, such as 256 / 8192 = 3.125 % for the desktop swap. A topCount
// of zero or less must not empty the list: "amd" asks for 0 and expects five processes, "vm" asks
// for -3 and expects one.
const std::vector<MachineCase> machines = {
    {.scenario = "desktop",
     .ram = {8000, 32000, 25},
     .swap = Resource{256, 8192, 3.125},
     // coretemp outranks the package thermal zone; NVMe chips in hwmon order,
     // each by its Composite reading, the padded model trimmed.
     .temps = {{"CPU", "coretemp Core 1", 58},
               {"NVMe", "WD_BLACK SN850X 2000GB", 38.85},
               {"NVMe", "Samsung SSD 980 PRO 1TB", 41.85}},
     .topCount = 3,
     // pid 6002 would lead but its comm is gone; 6001 has no statm.
     .top = {{5120, "python3", 2048}, {2231, "firefox", 600}, {4410, "Isolated Web Co", 400}}},
    {.scenario = "amd",
     .ram = {48000, 64000, 75},
     .swap = Resource{0, 2097148.0 / 1024, 0},
     // The hotter amdgpu chip is not the CPU; an NVMe drive without labels
     // gives its hottest reading and, without a model, the chip name.
     .temps = {{"CPU", "k10temp Tctl", 67.25}, {"NVMe", "nvme", 39.85}},
     .topCount = 0,
     // PID 1 is never among them.
     .top = {{1442, "ollama", 18432},
             {3050, "firefox", 1024},
             {2210, "code", 512},
             {2301, "code", 384},
             {4100, "bash", 5}}},
    {.scenario = "vm",
     .ram = {1024, 4096, 25},
     .swap = Resource{256, 1024, 25},
     .temps = {{"CPU", "thermal zone x86_pkg_temp", 44}},
     .topCount = -3,
     .top = {{640, "sshd", 6}}},
    {.scenario = "bare",
     .ram = {1024, 2048, 50},
     .swap = std::nullopt,
     .temps = {},
     .topCount = 5,
     .top = {}},
};

// The fixture member is built before the test body runs, so the fake tool is already in place when
// GetTemps looks for GPU sensors, which would otherwise come ahead of the CPU in the list.
class LinuxMachineTest : public ::testing::TestWithParam<MachineCase> {
 protected:
  // No GPU: the fake nvidia-smi has no reply and fails.
  ToolFixture tools;
};

TEST_P(LinuxMachineTest, Measures) {
  const MachineCase& c = GetParam();
  LinuxProvider provider = FixtureProvider(c.scenario);

  ExpectResource(provider.GetRAM(), c.ram);

  // A machine without swap must give an error with its own text, not a resource of zero size that
  // a caller could take for an empty swap.
  if (c.swap) {
    ExpectResource(provider.GetSwap(), *c.swap);
  } else {
    auto swap = provider.GetSwap();
    ASSERT_FALSE(swap.has_value());
    EXPECT_EQ(swap.error().message(), "swap non configuré");
  }

  auto temps = provider.GetTemps();
  // Likewise, finding no sensor at all is an error and not an empty list.
  if (c.temps.empty()) {
    ASSERT_FALSE(temps.has_value());
    EXPECT_EQ(temps.error().message(), "aucune température accessible");
  } else {
    ASSERT_TRUE(temps.has_value()) << temps.error().message();
    std::vector<::testing::Matcher<TempSensor>> want;
    for (const auto& s : c.temps) want.push_back(IsSensor(s.name, s.label, s.tempC));
    EXPECT_THAT(*temps, ::testing::ElementsAreArray(want));
  }

  // The "bare" machine shows the difference with sensors: having no process to list is a success
  // with an empty vector.
  auto top = provider.TopProcesses(c.topCount);
  ASSERT_TRUE(top.has_value()) << top.error().message();
  std::vector<::testing::Matcher<Process>> want;
  for (const auto& p : c.top) want.push_back(IsRAMProcess(p.pid, p.name, p.ramMB));
  EXPECT_THAT(*top, ::testing::ElementsAreArray(want));
}

// The scenario becomes part of the test name, so it must be unique and made of characters
// GoogleTest accepts there; a hyphen, as in "old-kernel", would be refused.
INSTANTIATE_TEST_SUITE_P(Fixtures, LinuxMachineTest, ::testing::ValuesIn(machines),
                         [](const auto& testInfo) { return testInfo.param.scenario; });

TEST(LinuxProviderTest, MemoryFailuresAreExplained) {
  // Without a usable MemAvailable the RAM probe fails and names the field, rather than estimating
  // the figure from others.
  LinuxProvider oldKernel = FixtureProvider("old-kernel");
  auto ram = oldKernel.GetRAM();
  ASSERT_FALSE(ram.has_value());
  EXPECT_EQ(ram.error().message(), "/proc/meminfo: champ MemAvailable absent ou invalide");

  LinuxProvider missing = FixtureProvider("no-such-machine");
  // RAM and swap both come from /proc/meminfo, so a missing tree gives the same message for the
  // two.
  for (auto result : {missing.GetRAM(), missing.GetSwap()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "/proc/meminfo illisible");
  }
  auto top = missing.TopProcesses(5);
  ASSERT_FALSE(top.has_value());
  // Only the start of the text is fixed; what follows it is left open.
  EXPECT_THAT(top.error().message(), ::testing::StartsWith("/proc illisible"));
}

// A host tree whose file is no kernel file: far larger than any (sparse
// where the file system allows, so cheap to make), or a folder. Its probe
// fails as for an unreadable file, without reading it whole.
TEST(LinuxProviderTest, FileThatIsNoKernelFileFailsItsProbe) {
  constexpr std::uintmax_t hundredMB = 100u << 20;
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
      spoilers{
          {"oversize",
           [](const auto& file) {
             // Truncating first drops the fixture's content, and resize_file then extends the file
             // with zero bytes, so it holds no line break at all. That matters for stat, where a
             // huge file with a good first line is accepted, as CPUReadsTheHeadOfStatOnly shows.
             std::ofstream(file, std::ios::binary | std::ios::trunc).close();
             std::filesystem::resize_file(file, hundredMB);
           }},
          {"folder",
           [](const auto& file) {
             // The file has to go first, because a folder cannot be created over an existing file
             // of that name.
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
           }},
      };
  for (const auto& [kind, spoil] : spoilers) {
    for (const std::string file : {"meminfo", "stat"}) {
      SCOPED_TRACE(kind + " " + file);
      // A new tree for each pair of spoiler and file, so the damage done in one round cannot
      // explain the failure of the next.
      TempFolder root;
      const std::filesystem::path proc = std::filesystem::path(root.path()) / "proc";
      std::filesystem::copy(FixtureRoot("desktop") + "/proc", proc,
                            std::filesystem::copy_options::recursive);
      // Puts a well-formed stat in place, so that a CPU failure comes from the spoiling that
      // follows and not from the fixture. This must therefore run before spoil.
      std::ofstream(proc / "stat", std::ios::binary) << "cpu  100 0 50 800 50 0 0 0 0 0\n";
      spoil(proc / file);
      LinuxProvider provider(HostRoots(root.path()), std::chrono::seconds(30), testPageSize,
                             [](std::chrono::nanoseconds) {});
      const auto failed = file == "meminfo" ? provider.GetRAM() : provider.GetCPU();
      ASSERT_FALSE(failed.has_value());
      // The text is the one for an unreadable file, not the one for a missing field, so the probe
      // must give up on reading before it judges the content.
      EXPECT_EQ(failed.error().message(), "/proc/" + file + " illisible");
    }
  }
}

// Equal resident sets rank by PID, whatever order the folder lists them in.
TEST(LinuxProviderTest, EqualTopProcessesKeepThePIDOrder) {
  TempFolder root;
  const std::filesystem::path proc = std::filesystem::path(root.path()) / "proc";
  // Folders are made from 1100 down to 1001 in steps of 3, the reverse of the expected order. Each
  // of the 34 processes has 256 resident pages, 1 MB, so the PID alone can decide the ranking, and
  // the first five are 1001, 1004, 1007, 1010 and 1013.
  for (int pid = 1100; pid > 1000; pid -= 3) {
    const std::filesystem::path dir = proc / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "statm") << "5000 256 100 10 0 300 0\n";
    std::ofstream(dir / "comm") << "worker\n";
  }
  LinuxProvider provider(HostRoots(root.path()), std::chrono::seconds(30), testPageSize,
                         [](std::chrono::nanoseconds) {});
  const auto top = provider.TopProcesses(5);
  ASSERT_TRUE(top.has_value()) << top.error().message();
  std::vector<std::int64_t> pids;
  for (const Process& process : *top) pids.push_back(process.PID);
  EXPECT_THAT(pids, ::testing::ElementsAre(1001, 1004, 1007, 1010, 1013));
}

// Only the first line of /proc/stat is read, however long the rest.
TEST(LinuxProviderTest, CPUReadsTheHeadOfStatOnly) {
  TempFolder root;
  const std::filesystem::path stat = std::filesystem::path(root.path()) / "proc" / "stat";
  std::filesystem::create_directories(stat.parent_path());
  std::ofstream(stat, std::ios::binary) << "cpu  100 0 50 800 50 0 0 0 0 0\n";
  // Grows the file to 100 MB with zero bytes after the first line, which stays intact.
  std::filesystem::resize_file(stat, 100u << 20);
  LinuxProvider provider(HostRoots(root.path()), std::chrono::seconds(30), testPageSize,
                         [](std::chrono::nanoseconds) {});
  const auto cpu = provider.GetCPU();
  ASSERT_FALSE(cpu.has_value());
  // This error proves that the line was read and parsed: both samples are equal because the file
  // does not change between them. A refusal for size would say "illisible".
  EXPECT_EQ(cpu.error().message(), "/proc/stat: aucun temps écoulé");
}

// Gives each CPU test a private tree whose stat file it can rewrite, and a provider whose waits
// are recorded in windows instead of being slept through.
class LinuxCPUTest : public ::testing::Test {
 protected:
  // Replaces the whole file. The lines after cpuLine, among them a per-core one with other
  // figures, are there to show that they do not disturb the total.
  void WriteStat(const std::string& cpuLine) {
    std::filesystem::create_directories(root.Join("proc"));
    std::ofstream(root.Join("proc") + "/stat", std::ios::binary | std::ios::trunc)
        << cpuLine << "\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 12345 0 0\nctxt 987654\n";
  }

  LinuxProvider Provider() {
    // The callback captures this, so the provider must not outlive the fixture object.
    return LinuxProvider(HostRoots(root.path()), std::chrono::seconds(30), testPageSize,
                         [this](std::chrono::nanoseconds window) {
                           windows.push_back(window);
                           // The exchange empties nextSample, so a sample is written by one wait
                           // at most; with nothing set, the file stays as it was.
                           if (nextSample) WriteStat(*std::exchange(nextSample, std::nullopt));
                         });
  }

  TempFolder root;
  std::optional<std::string> nextSample;  // written while the provider waits
  std::vector<std::chrono::nanoseconds> windows;
};

TEST_F(LinuxCPUTest, BusyShareSinceThePreviousCall) {
  WriteStat("cpu  100 0 50 800 50 0 0 0 0 0");
  // +500 jiffies, of which idle +200 and iowait +50.
  nextSample = "cpu  250 10 90 1000 100 20 30 0 0 0";
  // The samples add up to 1000 and 1500 jiffies. Of the 500 between them 250 are idle or iowait,
  // so 250 / 500 gives 50 %.
  LinuxProvider provider = Provider();

  auto first = provider.GetCPU();
  ExpectResource(first, {50, 100, 50});
  // With no earlier sample to compare with, the first call waits one full window, and it is during
  // this wait that the second sample lands.
  EXPECT_THAT(windows, ::testing::ElementsAre(CPUSampler::window));

  // +500 jiffies, idle +300; the 100 guest jiffies are already inside user.
  WriteStat("cpu  400 10 140 1300 100 20 30 0 100 0");
  // Without guest the total goes from 1500 to 2000 with 300 idle, so 200 / 500 is 40 %. Counting
  // guest a second time would give 300 / 600, or 50 %.
  ExpectResource(provider.GetCPU(), {40, 100, 40});
  EXPECT_EQ(windows.size(), 1u) << "a later call measures since the previous one";
}

TEST_F(LinuxCPUTest, StartedWindowCountsTheTimeBeforeTheFirstCall) {
  WriteStat("cpu  100 0 50 800 50 0 0 0 0 0");
  LinuxProvider provider = Provider();
  // Takes the first sample now. The rewrite of stat has to come after this call, or both samples
  // would be the same.
  provider.StartCPUWindow();
  // Meanwhile: +500 jiffies, of which idle +200 and iowait +50.
  WriteStat("cpu  250 10 90 1000 100 20 30 0 0 0");

  ExpectResource(provider.GetCPU(), {50, 100, 50});
  ASSERT_EQ(windows.size(), 1u) << "only the rest of the window is waited for";
  // The bounds depend on the real clock: some time has passed since StartCPUWindow, but less than
  // a full window, so the remainder lies strictly between zero and the window.
  EXPECT_GT(windows[0], std::chrono::nanoseconds::zero());
  EXPECT_LT(windows[0], CPUSampler::window);
}

TEST_F(LinuxCPUTest, StartedWindowAlreadyOverIsNotWaitedFor) {
  WriteStat("cpu  100 0 50 800 50 0 0 0 0 0");
  LinuxProvider provider = Provider();
  provider.StartCPUWindow();
  WriteStat("cpu  250 10 90 1000 100 20 30 0 0 0");
  // A real sleep, since the time already elapsed is measured by the clock and not by the callback.
  // It lasts at least one window, which leaves nothing to wait for.
  std::this_thread::sleep_for(CPUSampler::window);

  ExpectResource(provider.GetCPU(), {50, 100, 50});
  EXPECT_TRUE(windows.empty());
}

// StartCPUWindow gives no sign of the missing file here; the error comes out of GetCPU, with the
// same text as when no window was started.
TEST_F(LinuxCPUTest, StartedWindowWithoutStatStillReportsTheFault) {
  LinuxProvider provider = Provider();
  provider.StartCPUWindow();
  auto cpu = provider.GetCPU();
  ASSERT_FALSE(cpu.has_value());
  EXPECT_EQ(cpu.error().message(), "/proc/stat illisible");
}

// nextSample is left empty, so the two samples are identical and the total grows by 0. A share of
// zero jiffies has no value, hence an error instead of 0 %.
TEST_F(LinuxCPUTest, NoElapsedTimeIsAnError) {
  WriteStat("cpu  100 0 50 800 50 0 0 0 0 0");
  LinuxProvider provider = Provider();
  auto cpu = provider.GetCPU();
  ASSERT_FALSE(cpu.has_value());
  EXPECT_EQ(cpu.error().message(), "/proc/stat: aucun temps écoulé");
}

// No WriteStat, so the tree has not even a proc folder.
TEST_F(LinuxCPUTest, UnreadableStat) {
  LinuxProvider provider = Provider();
  auto cpu = provider.GetCPU();
  ASSERT_FALSE(cpu.has_value());
  EXPECT_EQ(cpu.error().message(), "/proc/stat illisible");
}

TEST(LinuxProviderTest, NvidiaToolGivesGPUsAndTheirProcesses) {
  ToolFixture tools;
  tools.Reply("gpu", "0, 1024, 24576\n1, 20480, 24576\n");
  // The second row has no memory figure: the process must be kept, with -1 as its VRAM, rather
  // than dropped or failing the list.
  tools.Reply("compute", "1442, /usr/local/bin/ollama, 18000\n2210, /usr/bin/python3, [N/A]\n");
  tools.Reply("temp", "NVIDIA GeForce RTX 4090, 65\nNVIDIA RTX A6000, 71\n");
  LinuxProvider provider = FixtureProvider("desktop");

  auto gpus = provider.GetGPUList();
  ASSERT_TRUE(gpus.has_value()) << gpus.error().message();
  ASSERT_EQ(gpus->size(), 2u);
  EXPECT_EQ((*gpus)[1].Index, 1);
  EXPECT_DOUBLE_EQ((*gpus)[1].UsedMB, 20480);
  EXPECT_DOUBLE_EQ((*gpus)[1].TotalMB, 24576);

  auto vram = provider.VRAMProcesses();
  ASSERT_TRUE(vram.has_value()) << vram.error().message();
  ASSERT_EQ(vram->size(), 2u);
  EXPECT_EQ((*vram)[0].PID, 1442);
  EXPECT_EQ((*vram)[0].Name, "/usr/local/bin/ollama");
  EXPECT_DOUBLE_EQ((*vram)[0].VRAMMB, 18000);
  // The mirror of the RAM ranking: here VRAM is known and RAM is the figure marked -1.
  EXPECT_DOUBLE_EQ((*vram)[0].RAMMB, -1);
  EXPECT_EQ((*vram)[1].PID, 2210);
  EXPECT_DOUBLE_EQ((*vram)[1].VRAMMB, -1) << "not available";

  auto temps = provider.GetTemps();
  ASSERT_TRUE(temps.has_value()) << temps.error().message();
  // GPU sensors come first, in the tool's order, followed by the same CPU and NVMe readings as the
  // "desktop" entry of machines.
  EXPECT_THAT(*temps, ::testing::ElementsAre(IsSensor("GPU", "NVIDIA GeForce RTX 4090", 65.0),
                                             IsSensor("GPU", "NVIDIA RTX A6000", 71.0),
                                             IsSensor("CPU", "coretemp Core 1", 58.0),
                                             IsSensor("NVMe", "WD_BLACK SN850X 2000GB", 38.85),
                                             IsSensor("NVMe", "Samsung SSD 980 PRO 1TB", 41.85)));

  const std::vector<std::string> gpuQuery = {
      "nvidia-smi", "--query-gpu=index,memory.used,memory.total", "--format=csv,noheader,nounits"};
  ASSERT_FALSE(tools.Calls().empty());
  // GetGPUList is the first probe called in this test, so its command line must be the first one
  // recorded. Comparing all the arguments pins the column order that the canned replies rely on.
  EXPECT_EQ(tools.Calls().front(), gpuQuery);
}

TEST(LinuxProviderTest, MissingNvidiaToolFailsLikeOnWindows) {
  // No reply is set, so the fake tool fails. The expected text stops at the colon because the
  // cause after it is not part of what is tested.
  ToolFixture tools;
  auto gpus = FixtureProvider("vm").GetGPUList();
  ASSERT_FALSE(gpus.has_value());
  EXPECT_THAT(gpus.error().message(),
              ::testing::StartsWith("nvidia-smi indisponible (GPU NVIDIA requis): "));
}

}  // namespace
}  // namespace kessnar::hardware
