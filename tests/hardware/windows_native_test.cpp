/*
 * Tests the native Windows readings with injected data: CPU load, largest processes, thermal zones
 * and per-process VRAM from the GPU counters. System calls are replaced by queues, lambdas and a
 * manual clock, so samples, failures and retry times follow a fixed script. Where a PowerShell or
 * nvidia-smi parser covers the same ground, its result on recorded output serves as the reference
 * or as the input. The VRAM tests build on each other: instance names are parsed, summed by pid
 * over the NVIDIA adapters, then used to fill the figures that nvidia-smi or NVML left unknown.
 */
#include "hardware/windows/windows_native.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/nvidia/parse.hpp"
#include "hardware/tool_output.hpp"
#include "hardware/windows/powershell.hpp"
#include "support/manual_clock.hpp"
#include "support/records_print.hpp"

namespace kessnar::hardware {
namespace {

using platform::CounterValue;
using platform::DisplayAdapter;
using platform::ProcessMemory;
using platform::SystemTimes;
using testing::toolOutput;

// ---- CPU load ----------------------------------------------------------------

// Samples handed out in order; the sleeper counts the windows waited for.
class CPUSamplerTest : public ::testing::Test {
 protected:
  // Both lambdas capture this, so the returned sampler must not outlive the fixture. Waiting is
  // replaced by a push into windows, which keeps the tests from really sleeping.
  CPUSampler Sampler() {
    return systemTimesSampler(
        [this]() -> base::Result<SystemTimes> {
          // Running out of samples is reported as a failed reading, which the Faults test uses on
          // purpose.
          if (samples.empty()) return base::fail("GetSystemTimes: plus d'échantillon");
          const SystemTimes next = samples.front();
          samples.pop_front();
          return next;
        },
        [this](std::chrono::nanoseconds window) { windows.push_back(window); });
  }

  std::deque<SystemTimes> samples;
  std::vector<std::chrono::nanoseconds> windows;
};

TEST_F(CPUSamplerTest, BusyShareSinceThePreviousSample) {
  // Kernel includes idle: +1000 ticks, of which idle +750.
  samples = {{.idle = 5000, .kernel = 8000, .user = 2000},
             {.idle = 5750, .kernel = 8800, .user = 2200},
             // +400 ticks, idle +100.
             {.idle = 5850, .kernel = 9000, .user = 2400}};
  CPUSampler sampler = Sampler();

  // The first Load has nothing to compare with, so it uses two samples and waits one full window
  // between them. Kernel +800 and user +200 make 1000 ticks; less 750 idle, 250 are busy, hence 25
  // %.
  auto first = sampler.Load();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_DOUBLE_EQ(first->Percentage, 25);
  // CPU load travels in a resource record made for memory: UsedMB repeats the percentage and
  // TotalMB is fixed at 100.
  EXPECT_DOUBLE_EQ(first->UsedMB, 25);
  EXPECT_DOUBLE_EQ(first->TotalMB, 100);
  EXPECT_THAT(windows, ::testing::ElementsAre(CPUSampler::window));

  // One sample is left, so this call has to reuse the second one as its start: (200 + 200 - 100) /
  // 400 = 75 %.
  auto second = sampler.Load();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_DOUBLE_EQ(second->Percentage, 75);
  EXPECT_EQ(windows.size(), 1u) << "a later call measures since the previous one";
}

TEST_F(CPUSamplerTest, StartedWindowWaitsOnlyForItsRest) {
  // Kernel grows by 400, of which 200 are idle, and user stays put: (400 - 200) / 400 = 50 %.
  samples = {{.idle = 100, .kernel = 200, .user = 100}, {.idle = 300, .kernel = 600, .user = 100}};
  CPUSampler sampler = Sampler();
  sampler.StartWindow();

  auto load = sampler.Load();
  ASSERT_TRUE(load) << load.error().message();
  EXPECT_DOUBLE_EQ(load->Percentage, 50);
  ASSERT_EQ(windows.size(), 1u);
  // The time between StartWindow and Load is not under the test's control, so the wait is checked
  // by its bounds: some of the window is left, and no more than the whole.
  EXPECT_GT(windows[0], std::chrono::nanoseconds::zero());
  EXPECT_LE(windows[0], CPUSampler::window);
}

TEST_F(CPUSamplerTest, Faults) {
  // Two identical samples leave a total of zero ticks, for which no share can be computed; this
  // must come out as an error instead of a division by zero.
  const SystemTimes still{.idle = 100, .kernel = 200, .user = 100};
  samples = {still, still};
  CPUSampler sampler = Sampler();
  auto frozen = sampler.Load();
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().message(), "GetSystemTimes: aucun temps écoulé");

  // The queue is empty by now, so the message of the failed reading must come through unchanged.
  auto unreadable = sampler.Load();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "GetSystemTimes: plus d'échantillon");
}

TEST(CPULoadBetween, CountersThatDisagreeStayWithinRange) {
  const SystemTimes before{.idle = 1000, .kernel = 2000, .user = 1000};
  // Idle grew more than kernel + user (counters sampled out of step): 0 %.
  const auto since = [&before](const SystemTimes& after) {
    return cpuLoadBetween(cpuTimesOf(before), cpuTimesOf(after));
  };
  // Kernel and user grow by 500 while idle grows by 900, which would make the busy part -400
  // ticks.
  auto idleAhead = since({.idle = 1900, .kernel = 2500, .user = 1000});
  ASSERT_TRUE(idleAhead);
  EXPECT_DOUBLE_EQ(idleAhead->Percentage, 0);
  // Idle went backwards: everything counts as busy, 100 %.
  auto idleBack = since({.idle = 900, .kernel = 2100, .user = 1100});
  // The total grows by 200 while idle drops by 100; taken literally that is 300 busy ticks out of
  // 200, or 150 %.
  ASSERT_TRUE(idleBack);
  EXPECT_DOUBLE_EQ(idleBack->Percentage, 100);
  // Kernel falls by 100 with the other counters still, so the total is negative and there is no
  // load to report, not even a limited one.
  EXPECT_FALSE(since({.idle = 1000, .kernel = 1900, .user = 1000}));
}

// ---- Processes -------------------------------------------------------------------

TEST(ProcessNameOf, AsPowerShellNamesThem) {
  // One final ".exe" is dropped whatever its case, so "double.exe.exe" keeps its first one and
  // "tool.com" stays whole. Folders are cut from a full path. The name "Idle" comes from pid 0,
  // not from the empty image name: pid 22 has an empty name too and keeps it.
  const struct {
    std::int64_t pid;
    std::string image, want;
  } cases[] = {
      {0, "", "Idle"},
      {4, "System", "System"},
      {120, "Registry", "Registry"},
      {9316, "Memory Compression", "Memory Compression"},
      {4242, "chrome.exe", "chrome"},
      {15, "NOTEPAD.EXE", "NOTEPAD"},
      {16, "Éditeur.Exe", "Éditeur"},
      {17, "double.exe.exe", "double.exe"},
      {18, "tool.com", "tool.com"},
      {19, "exe", "exe"},
      {20, ".exe", ""},
      {21, R"(C:\Tools\sub\runner.exe)", "runner"},
      {22, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(processNameOf({.pid = c.pid, .imageName = c.image, .workingSetBytes = 0}), c.want)
        << c.image;
  }
}

// The snapshot behind the recorded Get-Process output, shuffled among
// smaller processes: the same records come out.
TEST(TopByWorkingSet, SameRecordsAsThePowerShellQuery) {
  // With five asked for, the last place is decided by a single byte: explorer.exe at 134217728
  // gets in and svchost.exe at 134217727 stays out. The order must therefore come from the byte
  // counts, not from rounded megabytes.
  const std::vector<ProcessMemory> snapshot = {
      {.pid = 0, .imageName = "", .workingSetBytes = 8192},
      {.pid = 6044, .imageName = "explorer.exe", .workingSetBytes = 134217728},
      {.pid = 4, .imageName = "System", .workingSetBytes = 147456},
      {.pid = 1880, .imageName = "MsMpEng.exe", .workingSetBytes = 412647424},
      {.pid = 15024, .imageName = "Code.exe", .workingSetBytes = 157286400},
      {.pid = 700, .imageName = "svchost.exe", .workingSetBytes = 134217727},
      {.pid = 9316, .imageName = "Memory Compression", .workingSetBytes = 301989888},
      {.pid = 4242, .imageName = "chrome.exe", .workingSetBytes = 1073741824},
  };
  const auto want = parsePowershellProcessCSV(toolOutput("powershell_get_process_51.txt"));
  ASSERT_TRUE(want) << want.error().message();
  // Whole records are compared, so names, rounding and the value for unknown VRAM must match the
  // PowerShell path as well.
  EXPECT_EQ(topByWorkingSet(snapshot, 5), *want);
}

TEST(TopByWorkingSet, CountsAndTies) {
  // Pids 30, 20 and 40 share 1048576 bytes and are listed out of pid order, so a sort that merely
  // kept the input order among equals would put 30 first.
  const std::vector<ProcessMemory> snapshot = {
      {.pid = 30, .imageName = "c.exe", .workingSetBytes = 1048576},
      {.pid = 10, .imageName = "a.exe", .workingSetBytes = 2097152},
      {.pid = 20, .imageName = "b.exe", .workingSetBytes = 1048576},
      {.pid = 5, .imageName = "e.exe", .workingSetBytes = 0},
      {.pid = 40, .imageName = "d.exe", .workingSetBytes = 1048576},
      {.pid = 50, .imageName = "f.exe", .workingSetBytes = 524288},
  };
  const auto pids = [&](std::int64_t n) {
    std::vector<std::int64_t> got;
    for (const auto& process : topByWorkingSet(snapshot, n)) got.push_back(process.PID);
    return got;
  };
  EXPECT_THAT(pids(2), ::testing::ElementsAre(10, 20)) << "the lower pid first among equals";
  EXPECT_THAT(pids(0), ::testing::ElementsAre(10, 20, 30, 40, 50)) << "five when not asked";
  // A count above the snapshot's size gives what there is, here six records, including the process
  // with zero bytes.
  EXPECT_THAT(pids(100), ::testing::ElementsAre(10, 20, 30, 40, 50, 5));
  EXPECT_TRUE(topByWorkingSet({}, 5).empty());
}

// ---- Thermal zones --------------------------------------------------------------

TEST(ThermalZoneSensors, HottestZoneLikeThePowerShellReading) {
  // The hottest row wins: 3132 / 10 - 273.15 = 40.05 °C, against 27.85 °C for 3010. The 0 is no
  // usable reading and must not spoil the others.
  const std::vector<double> rows = {3010, 3132, 0};
  const auto sensors = thermalZoneSensors(rows);
  ASSERT_TRUE(sensors) << sensors.error().message();
  ASSERT_EQ(sensors->size(), 1u);
  EXPECT_EQ((*sensors)[0].Name, "CPU");
  EXPECT_EQ((*sensors)[0].Label, "WMI thermal zone");
  const auto sameText = parseWMITenthsKelvin(toolOutput("wmi_thermal_2_zones.txt"));
  ASSERT_TRUE(sameText) << sameText.error().message();
  // The native rows and the recorded text must give the same figure, so that switching from one
  // source to the other does not move the temperature.
  EXPECT_DOUBLE_EQ((*sensors)[0].TempC, *sameText);

  const auto none = thermalZoneSensors({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "WMI thermal zone: aucune zone");
  // Rows that exist but cannot be used get another message than no rows at all. 2700 stands for
  // -3.15 °C, and readings below freezing are refused; NaN must be caught as well.
  for (const std::vector<double>& unusable : {std::vector<double>{0, -5}, {2700}, {std::nan("")}}) {
    const auto unused = thermalZoneSensors(unusable);
    ASSERT_FALSE(unused);
    EXPECT_EQ(unused.error().message(), "WMI thermal zone: aucune valeur exploitable");
  }
}

// ---- Per-process VRAM on WDDM ---------------------------------------------------

TEST(ParseGPUCounterInstance, Names) {
  // The name carries a pid and the adapter's LUID as two hexadecimal halves, each at most 32 bits:
  // pid 4294967295 passes and 4294967296 does not. Hexadecimal digits may be in either case, but
  // the "pid" prefix must be lower case. After the physical adapter number a further "_eng_..."
  // part is accepted, whereas "#1" makes the name invalid.
  const struct {
    std::string name;
    std::optional<GPUCounterInstance> want;
  } cases[] = {
      {"pid_1234_luid_0x00000000_0x0000C6A6_phys_0", GPUCounterInstance{1234, 0, 0xC6A6, 0}},
      {"pid_8_luid_0x0000000a_0x0001c6a6_phys_1", GPUCounterInstance{8, 0xA, 0x1C6A6, 1}},
      {"pid_4294967295_luid_0xFFFFFFFF_0xFFFFFFFF_phys_2",
       GPUCounterInstance{4294967295, 0xFFFFFFFF, 0xFFFFFFFF, 2}},
      {"pid_77_luid_0x00000000_0x0000C6A6_phys_0_eng_3_engtype_Copy",
       GPUCounterInstance{77, 0, 0xC6A6, 0}},
      {"_Total", std::nullopt},
      {"", std::nullopt},
      {"pid__luid_0x00000000_0x0000C6A6_phys_0", std::nullopt},
      {"pid_-5_luid_0x00000000_0x0000C6A6_phys_0", std::nullopt},
      {"pid_+5_luid_0x00000000_0x0000C6A6_phys_0", std::nullopt},
      {"pid_4294967296_luid_0x00000000_0x0000C6A6_phys_0", std::nullopt},
      {"pid_12_luid_0x100000000_0x0000C6A6_phys_0", std::nullopt},
      {"pid_12_luid_0x0000000G_0x0000C6A6_phys_0", std::nullopt},
      {"pid_12_luid_00000000_0x0000C6A6_phys_0", std::nullopt},
      {"pid_12_luid_0x00000000_0x0000C6A6", std::nullopt},
      {"pid_12_luid_0x00000000_0x0000C6A6_phys_", std::nullopt},
      {"pid_12_luid_0x00000000_0x0000C6A6_phys_0#1", std::nullopt},
      {"PID_12_luid_0x00000000_0x0000C6A6_phys_0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseGPUCounterInstance(c.name);
    // Must end the test on a mismatch, since want is dereferenced below whenever got holds a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->pid, c.want->pid);
    EXPECT_EQ(got->luidHigh, c.want->luidHigh);
    EXPECT_EQ(got->luidLow, c.want->luidLow);
    EXPECT_EQ(got->physicalAdapter, c.want->physicalAdapter);
  }
}

// Counters are in bytes and the results in megabytes, so 1024 * MiB on the way in is expected back
// as 1024.
constexpr double MiB = 1048576;

// Two of the four adapters have NVIDIA's PCI vendor id, 0x10DE. Their LUIDs differ in the high
// half as well as the low one, which lets the tests show that both halves take part in the match.
const std::vector<DisplayAdapter> adapters = {
    {.description = "NVIDIA GeForce RTX 4090",
     .vendorId = 0x10DE,
     .luidHigh = 0,
     .luidLow = 0xC6A6},
    {.description = "Intel(R) UHD Graphics 770",
     .vendorId = 0x8086,
     .luidHigh = 0,
     .luidLow = 0xD3B1},
    {.description = "NVIDIA RTX A6000", .vendorId = 0x10DE, .luidHigh = 1, .luidLow = 0x10C2},
    {.description = "Microsoft Basic Render Driver",
     .vendorId = 0x1414,
     .luidHigh = 0,
     .luidLow = 0xE000},
};

TEST(NvidiaLocalUsageByPID, SumsOverTheNvidiaAdaptersOnly) {
  const std::vector<CounterValue> counters = {
      // A pid on both NVIDIA GPUs, and on the Intel one that does not count.
      {"pid_10_luid_0x00000000_0x0000C6A6_phys_0", 1024 * MiB},
      {"pid_10_luid_0x00000001_0x000010C2_phys_0", 512 * MiB},
      {"pid_10_luid_0x00000000_0x0000D3B1_phys_0", 64 * MiB},
      // Two physical adapters behind one (linked) adapter.
      {"pid_12_luid_0x00000000_0x0000C6A6_phys_0", 100 * MiB},
      {"pid_12_luid_0x00000000_0x0000C6A6_phys_1", 28 * MiB},
      // The low part of an NVIDIA adapter with another high part.
      {"pid_13_luid_0x00000001_0x0000C6A6_phys_0", 5 * MiB},
      {"pid_14_luid_0x00000000_0x0000E000_phys_0", 7 * MiB},
      {"pid_15_luid_0x00000000_0x0000C6A6_phys_0", 0},
      {"_Total", 9999 * MiB},
  };
  // Pid 10 adds up to 1024 + 512 and pid 12 to 100 + 28. Pid 13 is absent because no adapter has
  // high part 1 with low part 0xC6A6, and pid 14 because its adapter is the Microsoft one. Pid 15
  // stays with 0: a measured zero is not the same as no measurement.
  EXPECT_THAT(nvidiaLocalUsageByPID(counters, adapters),
              ::testing::ElementsAre(::testing::Pair(10, 1536), ::testing::Pair(12, 128),
                                     ::testing::Pair(15, 0)));
  EXPECT_TRUE(nvidiaLocalUsageByPID(counters, std::vector<DisplayAdapter>{adapters[1]}).empty());
}

// A vram of -1 marks a figure that is not available. RAM is -1 as well, since the nvidia-smi
// listing does not carry it.
models::Process gpuProcess(std::int64_t pid, std::string name, double vram) {
  return {.PID = pid, .Name = std::move(name), .VRAMMB = vram, .RAMMB = -1, .SwapMB = 0};
}

TEST(FillVRAM, OnlyWhatIsNotAvailable) {
  // nvidia-smi under WDDM: one line per process and GPU, memory "[N/A]".
  const auto listed = parseNvidiaComputeApps(
      "10, C:\\AI\\python.exe, [N/A]\n"
      "11, C:\\Games\\game.exe, [N/A]\n"
      "12, C:\\AI\\server.exe, 300\n"
      "10, C:\\AI\\python.exe, [N/A]\n");
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<models::Process> processes = *listed;

  // Pid 12 already has 300 MB, so the 9999 offered for it must be ignored. Pid 11 has no entry and
  // keeps -1, rather than turning into 0.
  fillVRAM(processes, {{10, 1536}, {12, 9999}});

  EXPECT_EQ(processes, (std::vector{gpuProcess(10, "C:\\AI\\python.exe", 1536),
                                    gpuProcess(11, "C:\\Games\\game.exe", -1),
                                    gpuProcess(12, "C:\\AI\\server.exe", 300)}));
}

// An unknown figure is an empty optional here, not -1 as in a process record. The source defaults
// to NVML; a holder filled from the counters is expected to name them instead.
models::VRAMHolder holder(std::int64_t pid, std::int64_t gpu, std::optional<double> memoryMB,
                          std::string_view source = models::HolderNVML) {
  return {.PID = pid,
          .Process = "p",
          .GPUIndex = gpu,
          .MemoryMB = memoryMB,
          .Source = std::string(source)};
}

TEST(FillHolderVRAM, OnlyUnknownFiguresOfProcessesOnOneGPU) {
  // NVML under WDDM: 10 on GPU 0 only, 11 on both GPUs, 12 measured, 13 without counters.
  std::vector<models::VRAMHolder> holders = {
      holder(10, 0, std::nullopt), holder(11, 0, std::nullopt), holder(11, 1, std::nullopt),
      holder(12, 1, 300), holder(13, 1, std::nullopt)};
  // The map has one total per pid, not one per GPU. The 2048 MB of pid 11 cannot be divided
  // between GPU 0 and GPU 1, so both of its entries stay unknown, while pid 10 sits on a single
  // GPU and can take its 1536 MB.
  fillHolderVRAM(holders, {{10, 1536}, {11, 2048}, {12, 9999}});
  EXPECT_EQ(holders, (std::vector{holder(10, 0, 1536, models::HolderGPUCounters),
                                  holder(11, 0, std::nullopt), holder(11, 1, std::nullopt),
                                  holder(12, 1, 300), holder(13, 1, std::nullopt)}));
}

// nvidia-smi under WDDM for a process on two GPUs, beside a measured one.
const std::string wddmComputeApps =
    "10, C:\\AI\\python.exe, [N/A]\n12, C:\\AI\\server.exe, 300\n10, C:\\AI\\python.exe, "
    "[N/A]\n";

struct FakeCounters {
  std::deque<platform::GPUCounterReadings> answers;
  int reads = 0;

  platform::GPUCounterReadings operator()() {
    ++reads;
    platform::GPUCounterReadings next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

TEST(WddmVRAM, FillsFromEachCollectionAndStopsOnceTheCountersProveAbsent) {
  FakeCounters counters;
  // The fifth answer is for the retry after the wait; if a call during the wait did read the
  // counters, it would use up that answer and the count of reads would be off.
  counters.answers = {
      {.values = std::vector<CounterValue>{{"pid_10_luid_0x00000000_0x0000C6A6_phys_0", 900 * MiB},
                                           {"pid_10_luid_0x00000001_0x000010C2_phys_0", 100 * MiB}},
       .mayAnswerLater = true},
      // The process's counters vanished since (it freed the GPU, or ended).
      {.values = std::vector<CounterValue>{}, .mayAnswerLater = true},
      {.values = base::fail("PdhCollectQueryData a échoué"), .mayAnswerLater = true},
      {.values = base::fail("compteur GPU Process Memory absent"), .mayAnswerLater = false},
      {.values = base::fail("compteur GPU Process Memory absent"), .mayAnswerLater = false},
  };
  testing::ManualClock clock;
  // std::ref makes WddmVRAM call this very object; with a copy, counters.reads would stay at 0.
  // The retry timing comes from the manual clock, so the times in the messages are exact.
  WddmVRAM wddm(
      std::ref(counters), [] { return base::Result<std::vector<DisplayAdapter>>(adapters); },
      clock.Retry());
  const auto listed = parseNvidiaComputeApps(wddmComputeApps);
  ASSERT_TRUE(listed) << listed.error().message();

  std::vector<models::Process> processes = *listed;
  // The two counters of pid 10 lie on different NVIDIA adapters and add up to 900 + 100 = 1000 MB.
  ASSERT_TRUE(wddm.Fill(processes));
  EXPECT_EQ(processes, (std::vector{gpuProcess(10, "C:\\AI\\python.exe", 1000),
                                    gpuProcess(12, "C:\\AI\\server.exe", 300)}));

  // Fill writes into the list it is given, so each step starts again from the parsed one.
  processes = *listed;
  ASSERT_TRUE(wddm.Fill(processes));
  EXPECT_DOUBLE_EQ(processes[0].VRAMMB, -1) << "no counter left: still not available";

  // A failed Fill must report the expected cause and leave the list just as it was.
  const auto fails = [&](std::string_view want) {
    processes = *listed;
    const auto failed = wddm.Fill(processes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), want);
    EXPECT_EQ(processes, *listed);
  };
  // This failure may pass, so its message names no retry time and the next call reads the counters
  // again.
  fails("PdhCollectQueryData a échoué");
  // The answer now says that the counters will not come back soon, which starts a wait of 60 s
  // from t=0. At 59 s the same message is repeated without a read.
  fails("compteur GPU Process Memory absent (nouvel essai à t=60s)");
  clock.Advance(std::chrono::seconds(59));
  fails("compteur GPU Process Memory absent (nouvel essai à t=60s)");
  EXPECT_EQ(counters.reads, 4) << "not asked again while absent";
  // A minute on, the counters are asked once more; absent again, the wait doubles.
  clock.Advance(std::chrono::seconds(1));
  // The retry happens at t=60s and fails; the next wait is 120 s, hence t=180s.
  fails("compteur GPU Process Memory absent (nouvel essai à t=180s)");
  EXPECT_EQ(counters.reads, 5);
}

TEST(WddmVRAM, NoNvidiaAdapterFillsNothing) {
  FakeCounters counters;
  counters.answers = {
      {.values = std::vector<CounterValue>{{"pid_10_luid_0x00000000_0x0000D3B1_phys_0", MiB}},
       .mayAnswerLater = true}};
  WddmVRAM wddm(std::ref(counters), [] {
    return base::Result<std::vector<DisplayAdapter>>(std::vector<DisplayAdapter>{adapters[1]});
  });
  std::vector<models::Process> processes = {gpuProcess(10, "python.exe", -1)};
  const auto failed = wddm.Fill(processes);
  // The counters did answer here, but without an NVIDIA adapter to match them against, Fill must
  // fail and not pass the Intel figure off as VRAM.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "DXGI: aucun adaptateur NVIDIA");
  EXPECT_DOUBLE_EQ(processes[0].VRAMMB, -1);
}

// Natively the platform has no counters, as Wine or a Windows before 1709;
// with every figure there it is not even asked.
TEST(WddmVRAM, OnThisSystem) {
  WddmVRAM wddm;
  std::vector<models::Process> measured = {gpuProcess(12, "server.exe", 300)};
  EXPECT_TRUE(wddm.Fill(measured));
  std::vector<models::Process> missing = {gpuProcess(10, "python.exe", -1)};
  const auto failed = wddm.Fill(missing);
  ASSERT_FALSE(failed);
  // The cause depends on the system the test runs on, so the wording is left open.
  EXPECT_FALSE(failed.error().message().empty());
  EXPECT_DOUBLE_EQ(missing[0].VRAMMB, -1);
}

TEST(WmiThermalZone, RowsAndWhetherToAskAgain) {
  // mayAnswerLater counts when the reading brought no usable zone. The first row has it false and
  // is still not gone, because it delivered temperatures; the timeout is not gone either, because
  // asking again may help.
  const struct {
    std::string name;
    platform::ThermalZoneReadings readings;
    std::string wantError;  // empty: 55.85 °C
    bool wantGone;
  } cases[] = {
      {"two zones",
       {.tenthsKelvin = std::vector<double>{3132, 3290}, .mayAnswerLater = false},
       "",
       false},
      {"no zone (Wine)",
       {.tenthsKelvin = std::vector<double>{}, .mayAnswerLater = false},
       "WMI thermal zone: aucune zone",
       true},
      {"zones without a reading",
       {.tenthsKelvin = std::vector<double>{0}, .mayAnswerLater = false},
       "WMI thermal zone: aucune valeur exploitable",
       true},
      {"class absent",
       {.tenthsKelvin = base::fail("WMI: classe absente"), .mayAnswerLater = false},
       "WMI: classe absente",
       true},
      {"timed out",
       {.tenthsKelvin = base::fail("WMI: délai dépassé (30s)"), .mayAnswerLater = true},
       "WMI: délai dépassé (30s)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WmiThermalZone zone([&] { return c.readings; });
    const auto sensors = zone.Fetch();
    // Gone is asked after Fetch, since the verdict rests on what that reading returned.
    EXPECT_EQ(zone.Gone(), c.wantGone);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(sensors);
      EXPECT_EQ(sensors.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(sensors) << sensors.error().message();
    ASSERT_EQ(sensors->size(), 1u);
    EXPECT_DOUBLE_EQ((*sensors)[0].TempC, 3290.0 / 10 - 273.15);
  }
}

}  // namespace
}  // namespace kessnar::hardware
