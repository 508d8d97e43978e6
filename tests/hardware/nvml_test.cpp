/*
 * Drives NvmlSession against a fake NVML library and compares what its queries return with
 * expected records. NvmlFixture picks the text that scripts the fake's GPUs and logs the functions
 * called, while Session joins an opener for one library variant to a fixed name table. Where a
 * fixture is used it is created before the session, and its log then shows how the session starts,
 * shuts down and starts again. The table tests repeat one body over library variants or failures,
 * and the last tests turn to the session's own process naming and library search.
 */
#include "hardware/nvidia/nvml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"
#include "support/nvml_fixture.hpp"
#include "support/records_print.hpp"

namespace kessnar::hardware {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::NvmlFixture;
using ::testing::StartsWith;

// The names the system gives; 4040 has ended since NVML listed it.
base::Result<std::string> KnownName(std::int64_t pid) {
  static const std::map<std::int64_t, std::string> names = {{1020, "/usr/lib/xorg/Xorg"},
                                                            {1442, "/usr/local/bin/ollama"},
                                                            {1880, "gnome-shell"},
                                                            {2210, "/usr/bin/python3"},
                                                            {3001, "python3"}};
  const auto found = names.find(pid);
  // A missing pid is an error, not an empty name, so the session decides what to do with it:
  // VRAMProcesses leaves 4040 out, while Holders keeps it with an empty name.
  if (found == names.end()) return base::fail("no process " + std::to_string(pid));
  return found->second;
}

// The variant decides which NVML functions the opened library offers, so one test body can run
// against several generations of the interface. Naming through KnownName keeps the results
// independent of the processes running on the machine.
NvmlSession Session(std::string_view variant = "full") {
  return NvmlSession(NvmlFixture::Opener(variant), KnownName);
}

// RAM is -1 for unknown and swap is 0, because these records are filled from NVML alone. A vramMB
// of -1 likewise means that the GPU memory could not be read.
models::Process GPUProcess(std::int64_t pid, std::string name, double vramMB) {
  return {.PID = pid, .Name = std::move(name), .VRAMMB = vramMB, .RAMMB = -1, .SwapMB = 0};
}

// Unknown memory is an empty optional here, where a process record uses -1.
models::VRAMHolder Holder(std::int64_t pid, std::string name, std::int64_t gpu,
                          std::optional<double> memoryMB) {
  return {.PID = pid,
          .Process = std::move(name),
          .GPUIndex = gpu,
          .MemoryMB = memoryMB,
          .Source = std::string(models::HolderNVML)};
}

// Keeps order and repeats, so an ElementsAre check on the result also proves how many times a
// function was called.
std::vector<std::string> Only(const std::vector<std::string>& calls,
                              const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::ranges::copy_if(calls, std::back_inserter(kept), [&](const std::string& call) {
    return std::ranges::find(names, call) != names.end();
  });
  return kept;
}

struct VariantCase {
  std::string variant;
  // The first memory record counts the driver's reservation as used.
  double used0, used1;
  // The versions the session should settle on: the newest name that the variant has.
  std::string init, memory, processes;
};

TEST(NvmlSession, SameFiguresThroughEveryVersionOfTheFunctions) {
  // On GPU 0 the plain memory function gives 18300 MB used and the _v2 one 18000, so the
  // reservation is 300 MB; on GPU 1 it is 500 MB. Percentages follow the used figure.
  const std::vector<VariantCase> cases = {
      {"full", 18000, 1024.5, "nvmlInit_v2", "nvmlDeviceGetMemoryInfo_v2",
       "nvmlDeviceGetComputeRunningProcesses_v3"},
      {"v2", 18300, 1524.5, "nvmlInit_v2", "nvmlDeviceGetMemoryInfo",
       "nvmlDeviceGetComputeRunningProcesses_v2"},
      {"v1", 18300, 1524.5, "nvmlInit", "nvmlDeviceGetMemoryInfo",
       "nvmlDeviceGetComputeRunningProcesses"},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.variant);
    // Declared outside the inner block so that it outlives the session and its log can be read
    // after the session is destroyed.
    NvmlFixture fake("two_gpus.txt");
    {
      NvmlSession nvml = Session(c.variant);
      // Building a session makes no NVML call; initialisation waits for the first query.
      EXPECT_THAT(fake.Calls(), IsEmpty());

      auto gpus = nvml.GPUs();
      ASSERT_TRUE(gpus) << gpus.error().message();
      EXPECT_EQ(*gpus, (std::vector<models::GPU>{{.Index = 0,
                                                  .UsedMB = c.used0,
                                                  .TotalMB = 24564,
                                                  .Percentage = c.used0 / 24564 * 100,
                                                  .Name = "NVIDIA GeForce RTX 4090"},
                                                 {.Index = 1,
                                                  .UsedMB = c.used1,
                                                  .TotalMB = 49140,
                                                  .Percentage = c.used1 / 49140 * 100,
                                                  .Name = "NVIDIA RTX A6000"}}));

      auto temps = nvml.Temps();
      ASSERT_TRUE(temps) << temps.error().message();
      ASSERT_EQ(temps->size(), 2u);
      EXPECT_EQ((*temps)[0].Name, "GPU");
      EXPECT_EQ((*temps)[0].Label, "NVIDIA GeForce RTX 4090");
      EXPECT_DOUBLE_EQ((*temps)[0].TempC, 65);
      EXPECT_EQ((*temps)[1].Label, "NVIDIA RTX A6000");
      EXPECT_DOUBLE_EQ((*temps)[1].TempC, 71);

      // 2210's memory is not available (-1, for Windows' counters to fill) and
      // 4040 has no name any more.
      auto processes = nvml.VRAMProcesses();
      ASSERT_TRUE(processes) << processes.error().message();
      // The lists of the GPUs are joined in GPU order without merging: 1442 runs on both and
      // appears twice, with 17408 MB and 512 MB.
      EXPECT_EQ(*processes,
                (std::vector<models::Process>{GPUProcess(1442, "/usr/local/bin/ollama", 17408),
                                              GPUProcess(2210, "/usr/bin/python3", -1),
                                              GPUProcess(1442, "/usr/local/bin/ollama", 512),
                                              GPUProcess(3001, "python3", 256.25)}));

      const auto calls = fake.Calls();
      EXPECT_THAT(calls, Contains(c.memory));
      EXPECT_THAT(calls, Contains(c.processes));
      // One init for three queries and no shutdown yet, so the session stays open between queries.
      // The exact match also shows that plain nvmlInit is not called where nvmlInit_v2 exists.
      EXPECT_THAT(Only(calls, {"nvmlInit", "nvmlInit_v2", "nvmlShutdown"}), ElementsAre(c.init));
    }
    // The inner block has ended, so the session's destructor has run, and closing NVML must be its
    // last call.
    EXPECT_EQ(fake.Calls().back(), "nvmlShutdown");
  }
}

struct HoldersCase {
  std::string variant;
  std::vector<models::VRAMHolder> want;
  std::set<std::string> graphicsCalls;  // the names the graphics list was asked under
};

bool IsGraphicsList(const std::string& call) { return call.contains("Graphics"); }

// The merge works per GPU: compute entries come first, then those found only in the graphics list,
// such as 1020 on GPU 0. For 3001 the compute list says 256.25 MB and the merged result 512. For
// 2210 the compute figure is unknown, so the 4 MB from the graphics list stands.
TEST(NvmlSession, HoldersFromTheComputeAndTheGraphicsLists) {
  // A pid in both lists of a GPU: once, its larger known figure; unnamed and
  // unmeasured processes stay.
  const std::vector<models::VRAMHolder> both = {
      Holder(1442, "/usr/local/bin/ollama", 0, 17408),
      Holder(2210, "/usr/bin/python3", 0, 4),
      Holder(1020, "/usr/lib/xorg/Xorg", 0, 256),
      Holder(1442, "/usr/local/bin/ollama", 1, 512),
      Holder(3001, "python3", 1, 512),
      Holder(4040, "", 1, 1),
      Holder(1880, "gnome-shell", 1, std::nullopt),
  };
  // Without a graphics function the query still succeeds on the compute lists alone: 1020 and 1880
  // are missing, 2210 has no figure and 3001 keeps 256.25.
  const std::vector<models::VRAMHolder> computeOnly = {
      Holder(1442, "/usr/local/bin/ollama", 0, 17408),
      Holder(2210, "/usr/bin/python3", 0, std::nullopt),
      Holder(1442, "/usr/local/bin/ollama", 1, 512),
      Holder(3001, "python3", 1, 256.25),
      Holder(4040, "", 1, 1),
  };
  const std::vector<HoldersCase> cases = {
      {"full", both, {"nvmlDeviceGetGraphicsRunningProcesses_v3"}},
      {"v2", both, {"nvmlDeviceGetGraphicsRunningProcesses_v2"}},
      {"v1", both, {"nvmlDeviceGetGraphicsRunningProcesses"}},
      {"no-graphics", computeOnly, {}},
  };
  for (const HoldersCase& c : cases) {
    SCOPED_TRACE(c.variant);
    NvmlFixture fake("graphics.txt");
    NvmlSession nvml = Session(c.variant);
    auto holders = nvml.Holders();
    ASSERT_TRUE(holders) << holders.error().message();
    EXPECT_EQ(*holders, c.want);
    // A set, because the log can repeat a name for each GPU and just the distinct names matter.
    std::set<std::string> graphicsCalls;
    std::ranges::copy_if(fake.Calls(), std::inserter(graphicsCalls, graphicsCalls.end()),
                         IsGraphicsList);
    EXPECT_EQ(graphicsCalls, c.graphicsCalls);
  }
}

// A GPU without a temperature reading is skipped; a list that grows while it is
// asked is asked again.
TEST(NvmlSession, SkipsMissingReadingsAndWaitsForAStableProcessList) {
  {
    NvmlFixture fake("temperature_na.txt");
    NvmlSession nvml = Session();
    auto temps = nvml.Temps();
    ASSERT_TRUE(temps) << temps.error().message();
    // A GPU without a reading gets no entry, so a position in this list is not a GPU index; the
    // label tells which GPU is meant.
    ASSERT_EQ(temps->size(), 1u);
    EXPECT_EQ((*temps)[0].Label, "NVIDIA GeForce RTX 4090");
    EXPECT_DOUBLE_EQ((*temps)[0].TempC, 48);
  }
  NvmlFixture fake("process_list_grows.txt");
  NvmlSession nvml = Session();
  auto processes = nvml.VRAMProcesses();
  ASSERT_TRUE(processes) << processes.error().message();
  EXPECT_EQ(*processes, std::vector{GPUProcess(1442, "/usr/local/bin/ollama", 1024)});
}

// Drops the value and keeps the error, which gives queries with different result types the one
// return type that Probe needs.
template <class T>
base::Status Outcome(const base::Result<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

using Probe = base::Status (*)(NvmlSession&);
const Probe askGPUs = [](NvmlSession& nvml) { return Outcome(nvml.GPUs()); };
const Probe askTemps = [](NvmlSession& nvml) { return Outcome(nvml.Temps()); };
const Probe askProcesses = [](NvmlSession& nvml) { return Outcome(nvml.VRAMProcesses()); };
const Probe askHolders = [](NvmlSession& nvml) { return Outcome(nvml.Holders()); };

struct FailureCase {
  std::string name;
  std::string variant;
  std::string fixture;
  Probe probe;
  std::string wantError;
  // True when the library lacks a function or the driver fails at the first init; false when a
  // started session failed or had no usable reading, so that asking again makes sense.
  bool wantGone;
};

TEST(NvmlSession, FailuresSayWhyAndWhetherForGood) {
  // The wording follows the same split: "NVML indisponible" goes with the gone sessions, the other
  // texts with failures that may pass. Lists that keep growing end in "Insufficient Size", so the
  // session must give up after a bounded number of tries.
  const std::vector<FailureCase> cases = {
      {"a function missing", "no-name", "two_gpus.txt", askGPUs,
       "NVML indisponible: fonction introuvable: nvmlDeviceGetName", true},
      {"no driver", "full", "init_fails.txt", askProcesses,
       "NVML indisponible: nvmlInit_v2: Driver Not Loaded", true},
      {"GPU lost", "full", "lost.txt", askGPUs,
       "NVML en échec: nvmlDeviceGetName (GPU 0): GPU is lost", false},
      {"no temperature at all", "full", "no_temperature.txt", askTemps,
       "NVML température: aucune valeur exploitable", false},
      {"a process list that never holds still", "full", "process_list_never_fits.txt", askProcesses,
       "NVML en échec: nvmlDeviceGetComputeRunningProcesses_v3 (GPU 0): Insufficient Size", false},
      {"a graphics list that never holds still", "full", "graphics_list_never_fits.txt", askHolders,
       "NVML en échec: nvmlDeviceGetGraphicsRunningProcesses_v3 (GPU 0): Insufficient Size", false},
      {"holders without a driver", "v1", "init_fails.txt", askHolders,
       "NVML indisponible: nvmlInit: Driver Not Loaded", true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    NvmlFixture fake(c.fixture);
    NvmlSession nvml = Session(c.variant);
    // The query has to come before Gone is read, because a session finds out that NVML is missing
    // when it is first asked.
    const base::Status status = c.probe(nvml);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.wantError);
    EXPECT_EQ(nvml.Gone(), c.wantGone);
  }
}

TEST(NvmlSession, WithoutTheLibraryIsGoneForGood) {
  const std::string path = NvmlFixture::Library("absent");
  int opened = 0;
  NvmlSession nvml(
      [&] {
        ++opened;
        return platform::OpenLibrary(path);
      },
      KnownName);
  auto first = nvml.VRAMProcesses();
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error().message(), StartsWith("NVML indisponible: " + path + ": "));
  EXPECT_TRUE(nvml.Gone());

  auto second = nvml.GPUs();
  ASSERT_FALSE(second);
  // A different query gets the same text from the remembered failure, without another attempt to
  // load.
  EXPECT_EQ(second.error().message(), first.error().message());
  EXPECT_EQ(opened, 1);

  // Asked to try again (its chain's delay is over), it loads the library anew.
  nvml.Revive();
  // The library is still absent, so this fails again; the count of 2 proves that a new attempt was
  // made.
  EXPECT_FALSE(nvml.GPUs());
  EXPECT_EQ(opened, 2);
}

// A service must get its figures back once the driver is back.
TEST(NvmlSession, StartsAfreshAfterTheGpuIsLost) {
  NvmlFixture fake("lost.txt");
  NvmlSession nvml = Session();
  auto lost = nvml.GPUs();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "NVML en échec: nvmlDeviceGetName (GPU 0): GPU is lost");

  fake.Use("init_fails.txt");
  auto reloading = nvml.GPUs();
  ASSERT_FALSE(reloading);
  EXPECT_EQ(reloading.error().message(), "NVML indisponible: nvmlInit_v2: Driver Not Loaded");
  // The same init failure makes a fresh session gone, as in the table above. A session that has
  // worked before stays open to further tries.
  EXPECT_FALSE(nvml.Gone());

  fake.Use("two_gpus.txt");
  auto back = nvml.GPUs();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->size(), 2u);
  // The lost GPU leads to a shutdown before the next init. The second init fails and is followed
  // by no shutdown, as nothing was opened; the third succeeds and the session is still alive.
  EXPECT_THAT(Only(fake.Calls(), {"nvmlInit_v2", "nvmlShutdown"}),
              ElementsAre("nvmlInit_v2", "nvmlShutdown", "nvmlInit_v2", "nvmlInit_v2"));
}

TEST(NvmlSession, NamesProcessesAsTheSystemDoes) {
  NvmlFixture fake("two_gpus.txt");
  // This test's own pid is certain to be running, so the system can name it.
  fake.Write("gpu 8589934592 0 0 40 NVIDIA T400\nprocess 0 " + std::to_string(platform::OwnPid()) +
             " 1048576\n");
  // No name function is passed, so the session's default one is under test.
  NvmlSession nvml(NvmlFixture::Opener("full"));
  auto processes = nvml.VRAMProcesses();
  ASSERT_TRUE(processes) << processes.error().message();
  ASSERT_EQ(processes->size(), 1u);
  EXPECT_EQ((*processes)[0].PID, platform::OwnPid());
  EXPECT_THAT((*processes)[0].Name, HasSubstr("test_hardware"));
}

// Run by ctest as hardware_nvml_search, with the fake where the system looks.
TEST(NvmlSearch, FindsTheLibraryWhereTheDriverPutsIt) {
  // The variable tells that ctest has prepared the library; without it the result would depend on
  // what the machine has installed.
  if (!platform::GetEnv("KESSNAR_NVML_SEARCH")) GTEST_SKIP() << "run through ctest";
  NvmlFixture fake("two_gpus.txt");
  NvmlSession nvml;
  auto gpus = nvml.GPUs();
  ASSERT_TRUE(gpus) << gpus.error().message();
  ASSERT_EQ(gpus->size(), 2u);
  EXPECT_EQ((*gpus)[1].Name, "NVIDIA RTX A6000");
}

}  // namespace
}  // namespace kessnar::hardware
