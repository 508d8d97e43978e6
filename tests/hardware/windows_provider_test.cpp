/*
 * Tests WindowsProvider mostly in its Tools mode, where each probe starts nvidia-smi or
 * PowerShell. ToolFixture stands in for these programs: a test stores a reply under a key such as
 * "gpu" or "thermal", builds a provider, calls one probe, then compares the result and the
 * recorded command lines. The failure tests cover exit codes, hanging tools, unusable output and
 * tools missing from PATH, and expect exact messages. A few tests need no tool at all: the RAM and
 * CPU load arithmetic, and a memory reading of the machine itself.
 */
#include "hardware/windows/windows_provider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "hardware/tool_output.hpp"
#include "hardware/windows/powershell.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using testing::ToolFixture;
using testing::toolOutput;
using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

// For the tools that never end; the others get the normal limit, as a busy
// machine may take longer than this to start even a quick tool.
constexpr std::chrono::milliseconds hangTimeout{300};
// Spells out hangTimeout as the timeout message prints it, so the two must be changed together.
constexpr std::string_view timeoutCause = "délai dépassé (300ms)";

// The expected command lines are compared word for word with the recorded calls. A changed query,
// or a different order of its fields, has to be changed here as well.
const Call gpuQuery = {"nvidia-smi", "--query-gpu=index,memory.used,memory.total",
                       "--format=csv,noheader,nounits"};
const Call computeQuery = {"nvidia-smi", "--query-compute-apps=pid,process_name,used_memory",
                           "--format=csv,noheader,nounits"};
const Call tempQuery = {"nvidia-smi", "--query-gpu=name,temperature.gpu",
                        "--format=csv,noheader,nounits"};
const std::string cpuScript =
    "(Get-CimInstance Win32_Processor | Measure-Object -Property LoadPercentage -Average).Average";
const std::string thermalScript =
    "(Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature | "
    "ForEach-Object { $_.CurrentTemperature })";

// The whole script is one argument after -Command, so its pipes and quotes are not split up in the
// recorded call.
Call powershell(const std::string& script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-Command", script};
}

std::string processListScript(int count) {
  return "Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First " +
         std::to_string(count) + " Id,ProcessName,WorkingSet64 | ConvertTo-Csv -NoTypeInformation";
}

// Turns a result of whatever type into text that can be compared. Success gives "(no error)", so
// an unexpected success shows up as a plain mismatch and error() is not called on a result that
// has none.
template <class T>
std::string errorOf(const base::Result<T>& result) {
  return result ? "(no error)" : result.error().message();
}

// PATH holding only the given fake tools, so every other tool is missing.
class OnlyOnPath {
 public:
  explicit OnlyOnPath(const std::vector<std::string>& tools) {
    for (const std::string& tool : tools) {
      std::filesystem::copy_file(std::filesystem::path(ToolFixture::ToolsDir()) / tool,
                                 folder_.Join(tool));
    }
  }

 private:
  // Must be declared before path_: members are initialised in this order, and path_ takes its
  // value from this folder. On destruction the order is reversed, so path_ goes while the folder
  // still exists.
  TempFolder folder_;
  ScopedEnv path_{"PATH", folder_.path()};
};

// Gets the expected text from the same lookup under the PATH in force. Call it while the tool is
// missing, because error() is read without checking.
std::string notFound(std::string_view tool) { return platform::LookPath(tool).error().message(); }

// ---- Pure arithmetic ------------------------------------------------------------

TEST(RamFromPhysicalMemory, Table) {
  struct Case {
    std::string name;
    std::uint64_t totalPhys, availPhys;
    models::Resource want;
    std::string wantError;
  };
  // Used is total minus available, in units of 1048576 bytes: 17179869184 - 4294967296 bytes are
  // 12288 MB out of 16384, or 75 %. The second row is 1.5 MB with 0.5 free, which shows that
  // nothing is rounded to whole megabytes. A total of zero must be an error, as the percentage
  // would divide by it.
  const std::vector<Case> cases = {
      {"16 GiB with 4 GiB free", 17'179'869'184, 4'294'967'296, {12288, 16384, 75}, ""},
      {"fraction of a MB kept", 1'572'864, 524'288, {1, 1.5, 100.0 / 1.5}, ""},
      {"no memory", 0, 0, {}, "GlobalMemoryStatusEx: mémoire totale invalide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        ramFromPhysicalMemory({.totalBytes = c.totalPhys, .availableBytes = c.availPhys});
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_DOUBLE_EQ(got->UsedMB, c.want.UsedMB);
    EXPECT_DOUBLE_EQ(got->TotalMB, c.want.TotalMB);
    EXPECT_DOUBLE_EQ(got->Percentage, c.want.Percentage);
  }
}

TEST(ParseCPULoad, Table) {
  struct Case {
    std::string out;
    double want;
    std::string wantError;
  };
  // Surrounding blanks are dropped before the number is read, which is why the error for "N/A\r\n"
  // is the one ParseFloat gives for "N/A". Numbers outside 0 to 100 are not errors but are brought
  // to the nearer limit: 123 becomes 100 and -4 becomes 0.
  const std::vector<Case> cases = {
      {"   37\r\n", 37, ""},
      {"12.5", 12.5, ""},
      {"123", 100, ""},
      {"-4", 0, ""},
      {"", 0, "PowerShell CPU: valeur invalide: " + base::ParseFloat("").error().message()},
      {"N/A\r\n", 0,
       "PowerShell CPU: valeur invalide: " + base::ParseFloat("N/A").error().message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.out));
    const auto got = parseCPULoad(c.out);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_DOUBLE_EQ(got->UsedMB, c.want);
    EXPECT_DOUBLE_EQ(got->TotalMB, 100);
    EXPECT_DOUBLE_EQ(got->Percentage, c.want);
  }
}

// ---- Against the machine itself ---------------------------------------------------

TEST(WindowsProvider, GetRAMReadsThisMachine) {
  WindowsProvider provider;
  const auto ram = provider.GetRAM();
  ASSERT_TRUE(ram) << ram.error().message();
  EXPECT_GT(ram->TotalMB, 0);
  EXPECT_GE(ram->UsedMB, 0);
  EXPECT_LE(ram->UsedMB, ram->TotalMB);
  // Ties the percentage to the two amounts of the same reading; a second reading could differ, as
  // memory use changes all the time.
  EXPECT_DOUBLE_EQ(ram->Percentage, ram->UsedMB / ram->TotalMB * 100);
}

TEST(WindowsProvider, UnsupportedProbesStartNothing) {
  ToolFixture tools;
  WindowsProvider provider(std::chrono::seconds(30), ProbeMode::Tools);
  EXPECT_EQ(errorOf(provider.GetSwap()), "swap non mesuré sous Windows (pagefile non supporté)");
  // An empty call record shows that the refusal came without starting a tool.
  EXPECT_EQ(tools.Calls(), Calls{});
}

// ---- Against the fake tools ----------------------------------------------------------

TEST(WindowsProvider, GetGPUListRunsTheMemoryQuery) {
  ToolFixture tools;
  tools.Reply("gpu", toolOutput("nvidia_gpu_2_crlf.txt"));
  // The warning accompanies a valid reply; it must neither fail the query nor end up among the
  // parsed lines.
  tools.Write("gpu.err", "WARNING: infoROM is corrupted at gpu 0000:01:00.0\n");
  WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

  const auto gpus = provider.GetGPUList();

  ASSERT_TRUE(gpus) << gpus.error().message();
  ASSERT_EQ(gpus->size(), 2u);
  EXPECT_EQ((*gpus)[1].Index, 1);
  EXPECT_DOUBLE_EQ((*gpus)[1].UsedMB, 20480);
  EXPECT_DOUBLE_EQ((*gpus)[1].TotalMB, 24576);
  EXPECT_EQ(tools.Calls(), Calls{gpuQuery});
}

TEST(WindowsProvider, VRAMProcessesRunsTheComputeQuery) {
  ToolFixture tools;
  tools.Reply("compute", toolOutput("nvidia_compute_windows.txt"));
  WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

  const auto processes = provider.VRAMProcesses();

  ASSERT_TRUE(processes) << processes.error().message();
  ASSERT_EQ(processes->size(), 3u);
  EXPECT_EQ((*processes)[0].PID, 1234);
  EXPECT_DOUBLE_EQ((*processes)[1].VRAMMB, -1) << "[N/A] under WDDM";
  EXPECT_EQ((*processes)[2].Name, R"(C:\Program Files\Blender Foundation\Blender 4.1\blender.exe)");
  EXPECT_DOUBLE_EQ((*processes)[2].VRAMMB, 2048);
  // The compute query asks for no RAM figure, so it stays marked as not available.
  EXPECT_DOUBLE_EQ((*processes)[2].RAMMB, -1);
  EXPECT_EQ(tools.Calls(), Calls{computeQuery});
}

TEST(WindowsProvider, GetCPURunsTheLoadQuery) {
  ToolFixture tools;
  tools.Reply("cpu", "   37\r\n");
  WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

  const auto cpu = provider.GetCPU();

  ASSERT_TRUE(cpu) << cpu.error().message();
  EXPECT_DOUBLE_EQ(cpu->UsedMB, 37);
  EXPECT_DOUBLE_EQ(cpu->TotalMB, 100);
  EXPECT_DOUBLE_EQ(cpu->Percentage, 37);
  EXPECT_EQ(tools.Calls(), Calls{powershell(cpuScript)});
}

TEST(WindowsProvider, TopProcessesAsksForTheCount) {
  struct Case {
    std::int64_t n;
    int asked;
  };
  // Zero and negative counts fall back to five; other counts reach the script unchanged.
  for (const Case& c : std::vector<Case>{{0, 5}, {-3, 5}, {12, 12}, {1, 1}}) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    // A new fixture for each row keeps the calls of earlier rows out of the comparison.
    ToolFixture tools;
    tools.Reply("procs", toolOutput("powershell_get_process_51.txt"));
    WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

    const auto processes = provider.TopProcesses(c.n);

    ASSERT_TRUE(processes) << processes.error().message();
    // The fake tool gives the same five-row recording whatever count was asked for, so the size
    // says nothing about n; the recorded script below does.
    ASSERT_EQ(processes->size(), 5u);
    EXPECT_EQ((*processes)[0].PID, 4242);
    EXPECT_DOUBLE_EQ((*processes)[0].RAMMB, 1024);
    EXPECT_EQ(tools.Calls(), Calls{powershell(processListScript(c.asked))});
  }
}

struct TempsCase {
  std::string name;
  std::function<void(const ToolFixture&)> setUp;
  std::vector<std::string> wantLabels;  // GPU names, then "WMI thermal zone"
  std::string wantError;
  // Both queries are expected by default, even when the GPU one fails: the two sources are
  // independent, and one failing must not keep the other from being asked.
  Calls wantCalls = {tempQuery, powershell(thermalScript)};
};

TEST(WindowsProvider, GetTempsTakesWhatItCanGet) {
  const std::vector<TempsCase> cases = {
      {"GPUs and thermal zones",
       [](const ToolFixture& tools) {
         tools.Reply("temp", toolOutput("nvidia_temp_2_crlf.txt"));
         tools.Reply("thermal", toolOutput("wmi_thermal_2_zones.txt"));
       },
       {"NVIDIA GeForce RTX 4090", "NVIDIA RTX A6000", "WMI thermal zone"},
       ""},
      {"thermal query fails",
       [](const ToolFixture& tools) {
         tools.Reply("temp", toolOutput("nvidia_temp_2_lf.txt"));
         tools.Write("thermal.code", "1");
       },
       {"NVIDIA GeForce RTX 4090", "NVIDIA RTX A6000"},
       ""},
      {"no usable thermal zone",
       [](const ToolFixture& tools) {
         tools.Reply("temp", toolOutput("nvidia_temp_2_lf.txt"));
         tools.Reply("thermal", toolOutput("wmi_thermal_unusable.txt"));
       },
       {"NVIDIA GeForce RTX 4090", "NVIDIA RTX A6000"},
       ""},
      {"every GPU reads N/A",
       [](const ToolFixture& tools) {
         tools.Reply("temp", toolOutput("nvidia_temp_all_na.txt"));
         tools.Reply("thermal", toolOutput("wmi_thermal_2_zones.txt"));
       },
       {"WMI thermal zone"},
       ""},
      {"nothing answers",
       [](const ToolFixture& tools) {
         // The text is valid but the exit status is 6, so the temperatures in it must be thrown
         // away. With the thermal query failing too, no source is left and GetTemps reports an
         // error.
         tools.Reply("temp", toolOutput("nvidia_temp_2_lf.txt"), 6);
         tools.Write("thermal.code", "1");
       },
       {},
       "aucune température accessible"},
  };
  for (const TempsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture tools;
    c.setUp(tools);
    WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

    const auto temps = provider.GetTemps();

    // Compared before the error branch, so that the failing case has its calls checked as well.
    EXPECT_EQ(tools.Calls(), c.wantCalls);
    if (!c.wantError.empty()) {
      EXPECT_EQ(errorOf(temps), c.wantError);
      continue;
    }
    ASSERT_TRUE(temps) << temps.error().message();
    std::vector<std::string> labels;
    for (const models::TempSensor& sensor : *temps) labels.push_back(sensor.Label);
    EXPECT_EQ(labels, c.wantLabels);
    for (const models::TempSensor& sensor : *temps) {
      // The label tells where a sensor came from: the thermal zone counts as the CPU, the others
      // as GPUs.
      EXPECT_EQ(sensor.Name, sensor.Label == "WMI thermal zone" ? "CPU" : "GPU");
      EXPECT_EQ(sensor.Status, models::Status::OK);
    }
  }
}

TEST(WindowsProvider, GetTempsWithoutNvidiaSmi) {
  ToolFixture tools;
  tools.Reply("thermal", toolOutput("wmi_thermal_2_zones.txt"));
  // Declared after the fixture, so that its PATH is the last one set. With nvidia-smi missing, the
  // lookup fails before anything starts, and the record holds just the thermal query.
  const OnlyOnPath path({"powershell.exe"});
  WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

  const auto temps = provider.GetTemps();

  ASSERT_TRUE(temps) << temps.error().message();
  ASSERT_EQ(temps->size(), 1u);
  EXPECT_EQ((*temps)[0].Name, "CPU");
  EXPECT_EQ((*temps)[0].Label, "WMI thermal zone");
  EXPECT_NEAR((*temps)[0].TempC, 40.05, 1e-9);
  EXPECT_EQ(tools.Calls(), Calls{powershell(thermalScript)});
}

// ---- Failures -----------------------------------------------------------------------

struct FailureCase {
  std::string name;
  std::function<void(const ToolFixture&)> setUp;
  std::function<std::string(WindowsProvider&)> probe;
  std::string want;
  // The normal limit applies unless a row sets its own; the rows with a hanging tool use the short
  // one to keep the test quick.
  std::chrono::milliseconds timeout = defaultToolTimeout;
};

// Messages are nested from the outside in. A failed GPU query reads gpuPrefix, then nvidiaPrefix,
// then the cause such as "exit status 3"; the compute query has no outer prefix and starts at
// nvidiaPrefix.
const std::string gpuPrefix = "nvidia-smi indisponible (GPU NVIDIA requis): ";
const std::string nvidiaPrefix = "nvidia-smi.exe indisponible ou en échec: ";
const std::string powershellPrefix = "PowerShell indisponible ou en échec: ";

// These wrappers bring probes with different result types to the one signature that
// FailureCase::probe takes.
const auto getGPUList = [](WindowsProvider& p) { return errorOf(p.GetGPUList()); };
const auto vramProcesses = [](WindowsProvider& p) { return errorOf(p.VRAMProcesses()); };
const auto getCPU = [](WindowsProvider& p) { return errorOf(p.GetCPU()); };
const auto topProcesses = [](WindowsProvider& p) { return errorOf(p.TopProcesses(5)); };

// The reply is valid on purpose, so that the time limit is what makes the probe fail, not the
// output. The sleep must stay far above hangTimeout.
void hangs(const ToolFixture& tools, std::string_view key, std::string_view out) {
  tools.Reply(key, out);
  tools.Write(std::string(key) + ".sleep", "20000");
}

TEST(WindowsProvider, FailuresCarryTheRunnersMessage) {
  const std::string gpuOut = toolOutput("nvidia_gpu_1_lf.txt");
  const std::string procsOut = toolOutput("powershell_get_process_51.txt");
  // Several rows pair valid output with a failing exit status: the status must win, and the output
  // must not be used. Where the tool succeeds but its output is unusable, the parser's message
  // stands alone, without the runner's prefix. "0, 2048" is quoted without its line ending, since
  // lines are trimmed before the message is built.
  const std::vector<FailureCase> cases = {
      {"nvidia-smi fails after valid output",
       [&](const ToolFixture& t) { t.Reply("gpu", gpuOut, 3); }, getGPUList,
       gpuPrefix + nvidiaPrefix + "exit status 3"},
      {"nvidia-smi hangs", [&](const ToolFixture& t) { hangs(t, "gpu", gpuOut); }, getGPUList,
       gpuPrefix + nvidiaPrefix + std::string(timeoutCause), hangTimeout},
      {"bad memory output", [](const ToolFixture& t) { t.Reply("gpu", "0, 2048\r\n"); }, getGPUList,
       "nvidia-smi: format inattendu: \"0, 2048\""},
      {"compute query fails after valid output",
       [](const ToolFixture& t) { t.Reply("compute", "1, a.exe, 5\r\n", 2); }, vramProcesses,
       nvidiaPrefix + "exit status 2"},
      {"compute query hangs", [](const ToolFixture& t) { hangs(t, "compute", "1, a.exe, 5\n"); },
       vramProcesses, nvidiaPrefix + std::string(timeoutCause), hangTimeout},
      {"blank compute output", [](const ToolFixture& t) { t.Reply("compute", "\r\n"); },
       vramProcesses, "nvidia-smi compute-apps: sortie vide"},
      {"PowerShell fails after valid output",
       [](const ToolFixture& t) { t.Reply("cpu", "37\r\n", 1); }, getCPU,
       powershellPrefix + "exit status 1"},
      {"PowerShell hangs", [](const ToolFixture& t) { hangs(t, "cpu", "37\r\n"); }, getCPU,
       powershellPrefix + std::string(timeoutCause), hangTimeout},
      {"CPU load not a number", [](const ToolFixture& t) { t.Reply("cpu", "\r\n"); }, getCPU,
       "PowerShell CPU: valeur invalide: " + base::ParseFloat("").error().message()},
      {"Get-Process fails after valid output",
       [&](const ToolFixture& t) { t.Reply("procs", procsOut, 5); }, topProcesses,
       powershellPrefix + "exit status 5"},
      {"Get-Process hangs", [&](const ToolFixture& t) { hangs(t, "procs", procsOut); },
       topProcesses, powershellPrefix + std::string(timeoutCause), hangTimeout},
      {"Get-Process header only",
       [](const ToolFixture& t) {
         t.Reply("procs", "\"Id\",\"ProcessName\",\"WorkingSet64\"\r\n");
       },
       topProcesses, "Get-Process: sortie vide"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture tools;
    c.setUp(tools);
    WindowsProvider provider(c.timeout, ProbeMode::Tools);
    EXPECT_EQ(c.probe(provider), c.want);
  }
}

TEST(WindowsProvider, MissingToolsFailThroughTheRunners) {
  ToolFixture tools;
  // An empty folder as PATH makes both tools impossible to find.
  const OnlyOnPath path({});
  WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

  EXPECT_EQ(getGPUList(provider), gpuPrefix + nvidiaPrefix + notFound("nvidia-smi.exe"));
  EXPECT_EQ(vramProcesses(provider), nvidiaPrefix + notFound("nvidia-smi.exe"));
  EXPECT_EQ(getCPU(provider), powershellPrefix + notFound("powershell.exe"));
  EXPECT_EQ(topProcesses(provider), powershellPrefix + notFound("powershell.exe"));
  // GetTemps puts one general message in place of the separate causes, unlike the probes above.
  EXPECT_EQ(errorOf(provider.GetTemps()), "aucune température accessible");
  EXPECT_EQ(tools.Calls(), Calls{});
}

TEST(WindowsProvider, GPUListErrorKeepsItsCauses) {
  ToolFixture tools;
  // The output would parse, so the error can only come from exit status 4.
  tools.Reply("gpu", "0, 1, 2\n", 4);
  WindowsProvider provider(defaultToolTimeout, ProbeMode::Tools);

  const auto gpus = provider.GetGPUList();

  ASSERT_FALSE(gpus);
  // Walks down the chain of causes: the GPU list error wraps the runner's error, which wraps the
  // exit status. Each pointer is checked before it is followed. Merging the causes into one text
  // would keep the message but break this access.
  const base::Error* runner = gpus.error().unwrap();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->message(), nvidiaPrefix + "exit status 4");
  ASSERT_NE(runner->unwrap(), nullptr);
  EXPECT_EQ(runner->unwrap()->message(), "exit status 4");
}

}  // namespace
}  // namespace kessnar::hardware
