/*
 * Checks the monitor at two levels: one snapshot, with the probes it asks and the figures it
 * derives from them, and the loop, with its printed lines, timing and cancellation. A fake
 * provider supplies the answers and logs each call, and a virtual environment replaces output,
 * clocks and waiting. Tests change the fake's answers or move the clock from inside a probe call,
 * which is how a check gets its own data or duration. The loop ends when the environment has seen
 * the wanted number of summary lines and requests a stop.
 */
#include "monitor/monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "report/lines.hpp"
#include "status/rules.hpp"
#include "support/fake_provider.hpp"
#include "support/records_print.hpp"

namespace kessnar::monitor {
namespace {

using models::Resource;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

// Stays put while the virtual clocks move. The 5 extra nanoseconds make a timestamp cut to whole
// seconds fail the equality checks.
const base::WallTime fixedWall{std::chrono::seconds(1741338302) + std::chrono::nanoseconds(5)};

Resource at(double percentage) { return Resource{percentage * 10, 1000, percentage}; }

// Sets only what a probe would know. The thresholds and the status of the sensor are left for the
// monitor to fill in.
models::TempSensor sensor(std::string family, std::string label, double tempC) {
  models::TempSensor s;
  s.Name = std::move(family);
  s.Label = std::move(label);
  s.TempC = tempC;
  return s;
}

models::ActiveModel offloaded(double offloadPct) {
  models::ActiveModel m;
  m.Name = "llama";
  m.Offload = true;
  m.OffloadPct = offloadPct;
  return m;
}

// The loop's outputs and clocks on virtual time: a wait jumps to its deadline,
// and a check lasts as long as the test lets time pass inside it. Local time
// is 2025-03-07 09:05:00 at the virtual epoch.
class VirtualEnv {
 public:
  // Public because tests advance it from inside a probe call to make a check last.
  SteadyTime now{};
  Lines lines;
  std::stop_source stop;
  // Counts down at each summary line and stops the loop on reaching 0. Starting from -1 it moves
  // away from 0, so a test that leaves it alone must end the loop some other way.
  int stopAfterChecks = -1;

  // The callbacks hold a pointer to this object, so it must outlive the monitor that uses them and
  // stay at the same address. Assigning a fresh VirtualEnv to it is fine, since the address does
  // not change.
  LoopEnv env() {
    return LoopEnv{
        .writeLine = [this](std::string_view line) { record(line); },
        .localNow = [this] { return local(); },
        .wallNow = [] { return fixedWall; },
        .steadyNow = [this] { return now; },
        .waitUntil =
            [this](const std::stop_token& token, SteadyTime deadline) {
              // False tells the loop to end. The stop is looked at before the clock moves, so a
              // cancelled wait takes no virtual time.
              if (token.stop_requested()) return false;
              // A deadline already past, after a slow check, must not turn the clock back.
              now = std::max(now, deadline);
              return true;
            },
    };
  }

  double elapsedSeconds() const {
    return std::chrono::duration<double>(now.time_since_epoch()).count();
  }

 private:
  void record(std::string_view line) {
    lines.emplace_back(line);
    // Only summary lines count, not alerts or the start line. The stop is requested while the line
    // is being written, so the check under way still finishes and the loop notices at its next
    // wait.
    if (line.starts_with("[MONITOR]") && --stopAfterChecks == 0) stop.request_stop();
  }

  base::LocalTime local() const {
    // Counts from 09:05:00, which is second 32700 of the day. After one interval of 2 s the total
    // is 32702, which splits into 9 h, 5 min and 2 s.
    const auto total =
        9 * 3600 + 5 * 60 + std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
    return base::LocalTime{2025,
                           3,
                           7,
                           static_cast<int>(total / 3600),
                           static_cast<int>(total / 60 % 60),
                           static_cast<int>(total % 60)};
  }
};

// Gives each test a fresh fake and fresh virtual time. Both are declared in the fixture so that
// they outlive the monitors made from them.
class MonitorTest : public ::testing::Test {
 protected:
  testing::FakeProvider fake;
  VirtualEnv virt;

  Monitor make(bool swap = false, base::Duration interval = seconds(2), bool noSuggest = false,
               bool explain = false) {
    Settings settings;
    settings.interval = interval;
    settings.swap = swap;
    settings.noSuggest = noSuggest;
    settings.explain = explain;
    // One fake plays both the hardware provider and the model probe, so its call log shows the
    // order across the two.
    Monitor m(fake, fake, settings);
    m.SetLoopEnv(virt.env());
    return m;
  }

  // Runs the loop until `checks` summary lines are out.
  Lines run(Monitor& m, int checks) {
    // Start blocks until the stop, so all lines are there when it returns. A stop source cannot be
    // reset: a second run in the same test needs a new VirtualEnv first.
    virt.stopAfterChecks = checks;
    EXPECT_TRUE(m.Start(virt.stop.get_token()).has_value());
    return virt.lines;
  }
};

Lines matching(const Lines& lines, std::string_view part) {
  Lines found;
  std::ranges::copy_if(lines, std::back_inserter(found),
                       [part](const std::string& l) { return l.find(part) != std::string::npos; });
  return found;
}

// ---- Snapshot ---------------------------------------------------------------

TEST_F(MonitorTest, SnapshotAsksTheProbesInOrder) {
  // Swap is asked for only with its setting, and the clock is read after the measurements but
  // before the models and temperatures. The process lists are fetched last, and only when the
  // status is not OK and suggestions are wanted, since the status has to be known first. The GPU
  // probe fails throughout, so no VRAM holders are asked for.
  const struct {
    std::string name;
    bool swap;
    double ramPct;
    bool noSuggest;
    Lines want;
  } cases[] = {
      {"OK",
       false,
       50,
       false,
       {"GetRAM", "GetGPUList", "GetCPU", "clock", "GetActiveModels", "GetTemps"}},
      {"with swap",
       true,
       50,
       false,
       {"GetRAM", "GetGPUList", "GetCPU", "GetSwap", "clock", "GetActiveModels", "GetTemps"}},
      {"CRITICAL",
       false,
       95,
       false,
       {"GetRAM", "GetGPUList", "GetCPU", "clock", "GetActiveModels", "GetTemps", "VRAMProcesses",
        "TopProcesses(5)"}},
      {"WARNING with swap",
       true,
       85,
       false,
       {"GetRAM", "GetGPUList", "GetCPU", "GetSwap", "clock", "GetActiveModels", "GetTemps",
        "VRAMProcesses", "TopProcesses(5)"}},
      {"CRITICAL without suggestions",
       false,
       95,
       true,
       {"GetRAM", "GetGPUList", "GetCPU", "clock", "GetActiveModels", "GetTemps"}},
  };
  for (const auto& c : cases) {
    fake.calls.clear();
    fake.ram = at(c.ramPct);
    Monitor m = make(c.swap, seconds(2), c.noSuggest);
    LoopEnv env = virt.env();
    // Logs the clock reading among the probe calls, to show where in the order the timestamp is
    // taken.
    env.wallNow = [this] {
      fake.calls.push_back("clock");
      return fixedWall;
    };
    m.SetLoopEnv(env);
    m.CollectSnapshot();
    EXPECT_EQ(fake.calls, c.want) << c.name;
  }
}

// The holders are listed once a GPU is measured, except by the tools alone;
// what they do not account for is each GPU's unattributed memory.
TEST_F(MonitorTest, HoldersOfMeasuredGPUsAndWhatNoneClaims) {
  // On GPU 0, 8000 MB used less the 6000 MB of the first holder leaves 2000; the holder without a
  // figure takes nothing off. On GPU 1, 100 - 250 would be -150, and 0 is reported.
  fake.gpus = std::vector<models::GPU>{{0, 8000, 10000, 80}, {1, 100, 1000, 10}};
  const std::vector<models::VRAMHolder> holders{
      {.PID = 10, .Process = "a", .GPUIndex = 0, .MemoryMB = 6000, .Source = "NVML"},
      {.PID = 11, .Process = "b", .GPUIndex = 0, .MemoryMB = std::nullopt, .Source = "NVML"},
      {.PID = 12, .Process = "c", .GPUIndex = 1, .MemoryMB = 250, .Source = "fdinfo"}};
  fake.holders = models::HolderListing{.Holders = holders, .GPUs = {0, 1}};
  const models::SystemStats s = make(false, seconds(2), true).CollectSnapshot();
  EXPECT_EQ(s.Holders, holders);
  ASSERT_EQ(s.GPUs.size(), 2u);
  EXPECT_EQ(s.GPUs[0].UnattributedMB, 2000);
  EXPECT_EQ(s.GPUs[1].UnattributedMB, 0);  // never below 0

  Settings tools;
  tools.noSuggest = true;
  tools.measuring.mode = hardware::ProbeMode::Tools;
  fake.calls.clear();
  const models::SystemStats alone = Monitor(fake, fake, tools).CollectSnapshot();
  // The fields stay empty instead of 0: nobody looked, which is not the same as finding nothing
  // unclaimed.
  EXPECT_FALSE(alone.Holders.has_value());
  EXPECT_FALSE(alone.GPUs[0].UnattributedMB.has_value());
  EXPECT_EQ(std::ranges::count(fake.calls, std::string("VRAMHolders")), 0);

  // The fake still has holders to give, so their absence comes from the failed GPU list alone.
  fake.gpus = testing::FakeProvider::failed<std::vector<models::GPU>>();
  EXPECT_FALSE(make(false, seconds(2), true).CollectSnapshot().Holders.has_value());
}

// Looking at every process's descriptors is paid only where the holders it
// finds can be shown: the query under pressure, and --explain.
TEST_F(MonitorTest, DeviceFilesAreLookedAtOnlyWhereShown) {
  // CPU and RAM stay low in every case, so the VRAM percentage alone decides whether there is
  // pressure.
  fake.cpu = models::Resource{0, 0, 10};
  fake.ram = models::Resource{1000, 10000, 10};
  fake.holders = models::HolderListing{.Holders = {}, .GPUs = {0}};
  fake.deviceFileHolders = {
      {.PID = 7, .Process = "render", .GPUIndex = 0, .Source = "device file"}};
  const struct {
    const char* name;
    double vramPercent;
    bool explain;
    bool loop;
    bool wantLooked;
  } cases[] = {
      {"calm query", 40, false, false, false},
      {"query under pressure", 95, false, false, true},
      {"calm query explained", 40, true, false, true},
      {"loop under pressure", 95, false, true, false},
      {"loop under pressure explained", 95, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The amounts stay at 9500 of 10000 MB even in the calm cases. That works because the status
    // is rated from the percentage and not from the amounts.
    fake.gpus = std::vector<models::GPU>{{0, 9500, 10000, c.vramPercent}};
    fake.calls.clear();
    Monitor m = make(false, seconds(2), true, c.explain);
    if (c.loop) {
      m.checkResources();
    } else {
      const models::SystemStats s = m.CollectSnapshot();
      // The ordinary listing is empty, so a size of 1 can only be the holder found through the
      // device files.
      EXPECT_EQ(s.Holders->size(), c.wantLooked ? 1u : 0u);
    }
    EXPECT_EQ(std::ranges::count(fake.calls, std::string("DeviceFileHolders")),
              c.wantLooked ? 1 : 0);
  }
}

// Follows one full set of answers into the snapshot. The second GPU provides the VRAM figure:
// 9830.4 of 12288 MB is 80 %, above the warning threshold of 75 and below the critical one of 85.
// The sensors get their own thresholds and status, which do not weigh on the overall status.
TEST_F(MonitorTest, SnapshotWithEveryProbeAnswering) {
  fake.ram = Resource{12000, 16000, 75};
  fake.cpu = Resource{37, 100, 37};
  fake.swap = Resource{1024, 4096, 25};
  fake.gpus = std::vector<models::GPU>{{0, 2048, 8192, 25}, {1, 9830.4, 12288, 80}};
  fake.models = std::vector<models::ActiveModel>{offloaded(10)};
  fake.temps = std::vector<models::TempSensor>{sensor("GPU", "RTX", 96), sensor("CPU", "", 76),
                                               sensor("Chipset", "", 50)};
  fake.vramProcesses = std::vector<models::Process>{{10, "blender", 6000, -1, 0}};
  fake.topProcesses = std::vector<models::Process>{{20, "chrome", -1, 3000, 0}};
  Monitor m = make(true);

  const models::SystemStats s = m.CollectSnapshot();

  EXPECT_EQ(s.Timestamp, fixedWall);
  EXPECT_EQ(status::Word(s.Status), "WARNING");  // VRAM at 80 %; the GPU at 96 °C does not count
  EXPECT_EQ(s.Memory.UsedMB, 12000);
  EXPECT_EQ(s.CPU.Percentage, 37);
  EXPECT_EQ(s.VideoMemory.UsedMB, 9830.4);
  EXPECT_EQ(s.VideoMemory.TotalMB, 12288);
  ASSERT_TRUE(s.Swap.has_value());
  EXPECT_EQ(s.Swap->UsedMB, 1024);
  ASSERT_EQ(s.GPUs.size(), 2u);
  EXPECT_EQ(s.GPUs[1].Index, 1);
  ASSERT_EQ(s.Models.size(), 1u);
  ASSERT_EQ(s.Temps.size(), 3u);
  const struct {
    double warn, crit;
    std::string status;
  } temps[] = {{70, 85, "CRITICAL"}, {75, 90, "WARNING"}, {0, 0, "OK"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.Temps[i].WarnC, temps[i].warn) << i;
    EXPECT_EQ(s.Temps[i].CritC, temps[i].crit) << i;
    EXPECT_EQ(status::Word(s.Temps[i].Status), temps[i].status) << i;
  }
  EXPECT_EQ(s.Temps[0].Label, "RTX");
  // The offloaded model first, then the processes.
  ASSERT_EQ(s.Suggestions.size(), 3u);
  EXPECT_EQ(s.Suggestions[0].Kind, "model");
  EXPECT_EQ(s.Suggestions[1].PID, 10);
  EXPECT_EQ(s.Suggestions[1].Kind, "vram");
  EXPECT_EQ(s.Suggestions[2].PID, 20);
  EXPECT_EQ(s.Suggestions[2].Kind, "ram");
}

// The fake fails every probe until a test gives it an answer. Failures leave zeros that rate as
// OK, and swap, although asked for, is absent instead of zero. The snapshot is still returned,
// with its timestamp.
TEST_F(MonitorTest, SnapshotWhenEveryProbeFails) {
  Monitor m = make(true);
  const models::SystemStats s = m.CollectSnapshot();
  EXPECT_EQ(status::Word(s.Status), "OK");
  EXPECT_EQ(s.Timestamp, fixedWall);
  for (const Resource& r : {s.Memory, s.VideoMemory, s.CPU}) {
    EXPECT_EQ(r.UsedMB, 0);
    EXPECT_EQ(r.TotalMB, 0);
    EXPECT_EQ(r.Percentage, 0);
  }
  EXPECT_FALSE(s.Swap.has_value());
  EXPECT_TRUE(s.GPUs.empty());
  EXPECT_TRUE(s.Models.empty());
  EXPECT_TRUE(s.Temps.empty());
  EXPECT_TRUE(s.Suggestions.empty());
}

// The GPU is chosen by percentage, not by megabytes. At 70 % each, the first one wins, so 700 MB
// is reported and not the 1400 MB of the other.
TEST_F(MonitorTest, VideoMemoryComesFromTheBusiestGPU) {
  const struct {
    std::vector<models::GPU> gpus;
    double wantUsed;
  } cases[] = {
      {{{0, 600, 1000, 60}, {1, 800, 1000, 80}}, 800},
      {{{0, 700, 1000, 70}, {1, 1400, 2000, 70}}, 700},
      {{{0, 100, 1000, 10}, {1, 900, 1000, 90}, {2, 500, 1000, 50}}, 900},
  };
  for (const auto& c : cases) {
    fake.gpus = c.gpus;
    EXPECT_EQ(make().CollectSnapshot().VideoMemory.UsedMB, c.wantUsed);
  }
}

// The same 99 % of swap gives OK or CRITICAL depending on the setting alone: without it the figure
// is neither read nor rated.
TEST_F(MonitorTest, SwapIsNotAskedForWithoutTheSetting) {
  fake.swap = at(99);
  EXPECT_EQ(status::Word(make(false).CollectSnapshot().Status), "OK");
  EXPECT_EQ(status::Word(make(true).CollectSnapshot().Status), "CRITICAL");
}

// Exactly 30 % out of VRAM is enough, as the threshold is inclusive, even though the fake measures
// nothing else.
TEST_F(MonitorTest, OffloadedModelMakesTheSnapshotCritical) {
  fake.models = std::vector<models::ActiveModel>{offloaded(30)};
  EXPECT_EQ(status::Word(make().CollectSnapshot().Status), "CRITICAL");
}

// ---- Loop -----------------------------------------------------------------

TEST_F(MonitorTest, SummaryLines) {
  // Amounts print as whole megabytes and percentages with one decimal, so 3072.5 MB becomes 3072
  // and 60.5001 °C becomes 61. A figure that was not measured prints N/A, and the temperatures are
  // left out when there are none.
  const struct {
    std::string name;
    std::function<void()> setUp;
    bool swap;
    std::string want;
  } cases[] = {
      {"no GPU, failed CPU",
       [this] {
         fake.ram = Resource{8192, 16384, 50};
       },
       false,
       "[MONITOR] 09:05:00 | Statut: OK | RAM: 8192/16384 MB (50.0%) | VRAM: N/A | Swap: N/A | "
       "CPU: N/A\n"},
      {"two GPUs, thermal zone, swap",
       [this] {
         fake.ram = Resource{8192.4, 16384, 50.0002};
         fake.cpu = Resource{37, 100, 37};
         fake.swap = Resource{300, 400, 75};
         fake.gpus = std::vector<models::GPU>{{0, 2048, 8192, 25}, {1, 3072.5, 12288, 25.004}};
         fake.temps = std::vector<models::TempSensor>{sensor("GPU", "NVIDIA RTX A4000", 54.4),
                                                      sensor("GPU", "NVIDIA RTX A2000", 60.5001),
                                                      sensor("CPU", "WMI thermal zone", 48)};
       },
       true,
       "[MONITOR] 09:05:00 | Statut: WARNING | RAM: 8192/16384 MB (50.0%) | "
       "VRAM: 3072/12288 MB (25.0%) | Swap: 300/400 MB (75.0%) | CPU: 37.0% | "
       "Temps: GPU 54°C GPU 61°C CPU 48°C\n"},
  };
  for (const auto& c : cases) {
    // Clears the answers of the previous row. The setup has to run after this, or its answers
    // would be lost.
    fake = testing::FakeProvider{};
    virt.lines.clear();
    c.setUp();
    Monitor m = make(c.swap, seconds(2), true);
    // Runs one check without the loop, so the clock still reads 09:05:00 and there is no start
    // line. The alerts of a first check come before the summary, which is why the last line is
    // compared.
    m.checkResources();
    ASSERT_FALSE(virt.lines.empty()) << c.name;
    EXPECT_EQ(virt.lines.back(), c.want) << c.name;
  }
}

// The first check comes one interval after the start, at 09:05:02. It announces the initial
// status, and later checks print an alert only when the status differs from the one before, so the
// repeated 50 and 85 add none. Alerts go out ahead of the summary line of the same check.
TEST_F(MonitorTest, StatusAlertsOnTheFirstCheckAndOnChanges) {
  const double ramByCheck[] = {50, 50, 85, 85, 50};
  int check = 0;
  fake.onCall = [&](const std::string& call) {
    // The hook sets the answer during the call that returns it, so each check gets its own value.
    // The array needs one entry per check, because nothing bounds the index.
    if (call == "GetRAM") fake.ram = at(ramByCheck[check++]);
  };
  Monitor m = make(false, seconds(2), true);

  const Lines want = {
      "Démarrage du moteur de surveillance...\n",
      "[ALERTE] 2025-03-07 09:05:02 Statut initial: OK\n",
      "[ALERTE] 2025-03-07 09:05:02 VRAM indisponible\n",
      "[MONITOR] 09:05:02 | Statut: OK | RAM: 500/1000 MB (50.0%) | VRAM: N/A | Swap: N/A | CPU: "
      "N/A\n",
      "[MONITOR] 09:05:04 | Statut: OK | RAM: 500/1000 MB (50.0%) | VRAM: N/A | Swap: N/A | CPU: "
      "N/A\n",
      "[ALERTE] 2025-03-07 09:05:06 Changement de statut: OK -> WARNING\n",
      "[MONITOR] 09:05:06 | Statut: WARNING | RAM: 850/1000 MB (85.0%) | VRAM: N/A | Swap: N/A | "
      "CPU: N/A\n",
      "[MONITOR] 09:05:08 | Statut: WARNING | RAM: 850/1000 MB (85.0%) | VRAM: N/A | Swap: N/A | "
      "CPU: N/A\n",
      "[ALERTE] 2025-03-07 09:05:10 Changement de statut: WARNING -> OK\n",
      "[MONITOR] 09:05:10 | Statut: OK | RAM: 500/1000 MB (50.0%) | VRAM: N/A | Swap: N/A | CPU: "
      "N/A\n",
  };
  EXPECT_EQ(run(m, 5), want);
}

// The hook (the textfile writer) sees each check's own snapshot, once its line is out.
TEST_F(MonitorTest, EachCheckHandsItsSnapshotToTheHook) {
  // A different status at each check shows that the hook gets the current snapshot and not the
  // previous one.
  const double ramByCheck[] = {50, 95, 85};
  int check = 0;
  fake.onCall = [&](const std::string& call) {
    if (call == "GetRAM") fake.ram = at(ramByCheck[check++]);
  };
  Monitor m = make(false, seconds(2), true);
  Lines seen;
  m.OnEachCheck([&](const models::SystemStats& stats) {
    seen.push_back(std::string(status::Word(stats.Status)) + " " +
                   report::MemoryText(stats.Memory) + " after " +
                   std::to_string(matching(virt.lines, "[MONITOR]").size()) + " lines");
  });
  run(m, 3);
  EXPECT_EQ(seen, (Lines{"OK 500/1000 MB (50.0%) after 1 lines",
                         "CRITICAL 950/1000 MB (95.0%) after 2 lines",
                         "WARNING 850/1000 MB (85.0%) after 3 lines"}));
}

// An empty GPU list and a failed probe both mean no VRAM, so going from the first to the second
// prints nothing. Check 3 at 09:05:06 brings it back, the change of figures at check 4 is silent,
// and check 5 loses it again.
TEST_F(MonitorTest, VRAMAlertsOnTheFirstCheckAndOnChanges) {
  using GPUs = base::Result<std::vector<models::GPU>>;
  const GPUs byCheck[] = {
      GPUs(std::vector<models::GPU>{}),
      testing::FakeProvider::failed<std::vector<models::GPU>>(),
      std::vector<models::GPU>{{0, 1024, 8192, 12.5}},
      std::vector<models::GPU>{{0, 2048, 8192, 25}},
      testing::FakeProvider::failed<std::vector<models::GPU>>(),
  };
  int check = 0;
  fake.onCall = [&](const std::string& call) {
    if (call == "GetGPUList") fake.gpus = byCheck[check++];
  };
  Monitor m = make();

  const Lines want = {
      "[ALERTE] 2025-03-07 09:05:02 VRAM indisponible\n",
      "[ALERTE] 2025-03-07 09:05:06 VRAM disponible\n",
      "[ALERTE] 2025-03-07 09:05:10 VRAM indisponible\n",
  };
  // The space in the pattern matters: summary lines contain "VRAM:" and are left out, while the
  // alerts have "VRAM " followed by a word.
  EXPECT_EQ(matching(run(m, 5), "VRAM "), want);
}

// Ticks missed during a slow check merge into one. With a check from 2 to 7 s, the ticks at 4 and
// 6 give a single check at 7, and the next ones return to the grid at 8 and 10. A check ending
// exactly on a tick, from 2 to 4 s, is followed by one at 4 and then 6, without a double.
TEST_F(MonitorTest, SlowChecksRunBackToBackWithoutBurst) {
  const struct {
    std::string name;
    std::vector<milliseconds> durations;  // of the checks, in order
    std::vector<double> wantStarts;       // seconds after the start line
  } cases[] = {
      {"on time", {}, {2, 4, 6, 8}},
      {"two and a half intervals", {milliseconds(5000)}, {2, 7, 8, 10}},
      {"one and a half intervals", {milliseconds(3000)}, {2, 5, 6, 8}},
      {"two slow checks", {milliseconds(5000), milliseconds(5000)}, {2, 7, 12, 14}},
      {"ending on a tick", {milliseconds(2000)}, {2, 4, 6, 8}},
  };
  for (const auto& c : cases) {
    fake = testing::FakeProvider{};
    // Brings back time 0 and a stop source that has not been used, without which the next run
    // would end at once.
    virt = VirtualEnv{};
    std::vector<double> starts;
    fake.onCall = [&](const std::string& call) {
      if (call != "GetRAM") return;
      const std::size_t check = starts.size();
      starts.push_back(virt.elapsedSeconds());
      // Moves time after the start has been noted, so the delay counts as the check's length and
      // not as a late start.
      if (check < c.durations.size()) virt.now += c.durations[check];
    };
    Monitor m = make();
    run(m, 4);
    EXPECT_EQ(starts, c.wantStarts) << c.name;
  }
}

// No number of checks is set, so the stop requested inside the probe call is the only way out. One
// summary line proves that the interrupted check was completed and that no other followed.
TEST_F(MonitorTest, CancellationDuringACheckEndsTheLoopAfterIt) {
  // The slow first check leaves a tick held; cancellation still wins.
  fake.onCall = [&](const std::string& call) {
    if (call != "GetRAM") return;
    virt.now += seconds(5);
    virt.stop.request_stop();
  };
  Monitor m = make();
  EXPECT_TRUE(m.Start(virt.stop.get_token()).has_value());
  EXPECT_EQ(matching(virt.lines, "[MONITOR]").size(), 1u);
}

// Uses the system's clocks and wait with an interval of one hour, so the test can finish soon only
// if the stop wakes the wait.
TEST_F(MonitorTest, CancellationWakesTheRealWait) {
  Monitor m = make(false, std::chrono::hours(1));
  LoopEnv env = SystemLoopEnv();
  std::promise<void> started;
  // A promise can be set only once and a second call would throw, so this also relies on the start
  // line being the only one written.
  env.writeLine = [&started](std::string_view) { started.set_value(); };
  m.SetLoopEnv(env);
  // Starts as a failure, so a loop that never stored its result cannot pass.
  base::Status result = base::fail("not run");
  std::jthread loop([&](std::stop_token token) { result = m.Start(token); });
  started.get_future().wait();
  loop.request_stop();
  // The join has to come before the checks below, since the other thread writes the result.
  loop.join();
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(fake.calls.empty());
}

// Refused with an error instead of looping without pause. The start line is already out by then,
// and no check follows.
TEST_F(MonitorTest, IntervalNotAboveZeroIsRefusedAfterTheStartLine) {
  Monitor m = make(false, seconds(0));
  const base::Status result = m.Start(virt.stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "intervalle de surveillance non positif: 0s");
  EXPECT_EQ(virt.lines, Lines{"Démarrage du moteur de surveillance...\n"});
}

// Counted in signed 64-bit nanoseconds, the longest duration is about 9223372036.85 s. Added to a
// clock already at one year, this interval would wrap to a time in the past, and the loop would
// stop waiting between checks.
TEST_F(MonitorTest, FarIntervalWaitsWithoutOverflow) {
  virt.now = SteadyTime(std::chrono::hours(24 * 365));
  Monitor m = make(false, seconds(9223372036));
  std::vector<SteadyTime> deadlines;
  LoopEnv env = virt.env();
  env.waitUntil = [&](const std::stop_token&, SteadyTime deadline) {
    // Keeps the deadline for inspection and ends the loop, so no check runs at that far time.
    deadlines.push_back(deadline);
    return false;
  };
  m.SetLoopEnv(env);
  EXPECT_TRUE(m.Start(virt.stop.get_token()).has_value());
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_GT(deadlines[0], virt.now);
}

}  // namespace
}  // namespace kessnar::monitor

namespace kessnar::monitor {
namespace {

// The diagnostic is printed at the first check and then only when the set of failures changes.
// With the GPU failing at checks 1, 2 and 5, that gives blocks at 1, 3 and 5. The CPU probe fails
// throughout, so it is named in the first block but causes no new one.
TEST_F(MonitorTest, ExplainOnTheFirstCheckAndWhenAFailureChanges) {
  // The GPU probe fails, then answers, then fails again; RAM always answers.
  const bool gpuFailsByCheck[] = {true, true, false, false, true};
  int check = 0;
  fake.ram = at(50);
  fake.onCall = [&](const std::string& call) {
    if (call != "GetGPUList") return;
    fake.gpus = gpuFailsByCheck[check++] ? testing::FakeProvider::failed<std::vector<models::GPU>>()
                                         : std::vector<models::GPU>{{0, 100, 1000, 10}};
  };
  Monitor m = make(false, seconds(2), true, true);
  const Lines lines = run(m, 5);
  const Lines blocks = matching(lines, "Diagnostic :");
  // Checks 1, 3 and 5 differ from the one before.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_THAT(blocks[0], ::testing::HasSubstr("  GPU : probe failed (test)\n"));
  EXPECT_THAT(blocks[0], ::testing::HasSubstr("  CPU : probe failed (test)\n"));
  EXPECT_THAT(blocks[1], ::testing::Not(::testing::HasSubstr("  GPU :")));
  EXPECT_THAT(blocks[1], ::testing::HasSubstr("  Statut OK : aucun seuil atteint\n"));
}

// The outcomes are kept in a fixed order, failures included. Swap has no entry because it was not
// asked for, which sets it apart from a probe that was asked and failed.
TEST_F(MonitorTest, SnapshotKeepsEachProbeOutcome) {
  fake.ram = at(50);
  const models::SystemStats stats = make().CollectSnapshot();
  std::vector<std::string> got;
  for (const auto& probe : stats.Probes) got.push_back(probe.Probe + (probe.OK ? "+" : "-"));
  EXPECT_THAT(got, ::testing::ElementsAre("ram+", "gpu-", "cpu-", "models-", "temps-"));
}

}  // namespace
}  // namespace kessnar::monitor
