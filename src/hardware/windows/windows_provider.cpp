/*
 * Answers most hardware queries by running a chain of sources under the provider's mode, with an
 * in-process source listed ahead of a command-line tool where both exist. RAM is read directly,
 * and swap always fails as not measured. Failures gather in one log, failures_, shared by the
 * chains and by the steps that run outside them. Two calls leave state for others: GetGPUList
 * stores the indexes that VRAMHolders returns, so it should run first, and TopProcesses stores the
 * count its sources read.
 */
#include "hardware/windows/windows_provider.hpp"

#include <utility>

#include "hardware/nvidia/smi.hpp"
#include "hardware/windows/powershell.hpp"

namespace kessnar::hardware {

using base::Error;
using base::fail;

namespace {

constexpr std::string_view nvidiaTool = "nvidia-smi.exe";
constexpr std::string_view cpuLoadScript =
    "(Get-CimInstance Win32_Processor | Measure-Object -Property LoadPercentage -Average).Average";
constexpr std::string_view thermalZoneScript =
    "(Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature | "
    "ForEach-Object { $_.CurrentTemperature })";
constexpr std::int64_t defaultProcessCount = 5;

}  // namespace

Result<models::Resource> ramFromPhysicalMemory(const platform::PhysicalMemory& memory) {
  const double totalMB = static_cast<double>(memory.totalBytes) / models::bytesPerMB;
  // Guards the division below: a zero total would give a meaningless percentage.
  if (totalMB <= 0) return fail("GlobalMemoryStatusEx: mémoire totale invalide");
  const double availMB = static_cast<double>(memory.availableBytes) / models::bytesPerMB;
  const double usedMB = totalMB - availMB;
  // With 16000 MB in total and 4000 available, 12000 are used, which is 75 percent.
  return models::Resource{
      .UsedMB = usedMB, .TotalMB = totalMB, .Percentage = usedMB / totalMB * 100};
}

namespace {

constexpr std::string_view powershell = "PowerShell";

Result<std::vector<models::TempSensor>> powershellThermalZone(std::chrono::milliseconds timeout) {
  const auto out = runPowershell(thermalZoneScript, timeout);
  if (!out) return fail(out.error());
  const auto celsius = parseWMITenthsKelvin(*out);
  if (!celsius) return fail(celsius.error());
  return thermalZoneSensor(*celsius);
}

}  // namespace

// The lambdas hold `this` and read members such as topCount_ and toolTimeout_ when they are run,
// not when they are built. The sampler, the NVML session and the WMI reader are declared before
// the chains, so they are destroyed after them. Keep that order when adding members.
WindowsProvider::WindowsProvider(std::chrono::milliseconds toolTimeout, ProbeMode mode)
    : toolTimeout_(toolTimeout),
      mode_(mode),
      cpuSampler_(systemTimesSampler()),
      cpu_({NativeSource("GetSystemTimes", [this] { return cpuSampler_.Load(); }),
            ToolSource(powershell,
                       [this]() -> Result<models::Resource> {
                         const auto out = runPowershell(cpuLoadScript, toolTimeout_);
                         if (!out) return fail(out.error());
                         return parseCPULoad(*out);
                       })}),
      gpus_({NvmlSource(nvml_, &NvmlSession::GPUs),
             ToolSource(nvidiaTool, [this] { return nvidiaGPUList(nvidiaTool, toolTimeout_); })}),
      gpuTemps_({NvmlSource(nvml_, &NvmlSession::Temps),
                 ToolSource(nvidiaTool, [this] { return nvidiaTemps(nvidiaTool, toolTimeout_); })}),
      cpuTemps_({NativeSource(
                     "WMI", [this] { return wmi_.Fetch(); }, [this] { return wmi_.Gone(); }),
                 ToolSource(powershell, [this] { return powershellThermalZone(toolTimeout_); })}),
      topProcesses_({NativeSource("NtQuerySystemInformation",
                                  [this] { return nativeTopProcesses(topCount_); }),
                     ToolSource(powershell,
                                [this]() -> Result<std::vector<models::Process>> {
                                  const auto out =
                                      runPowershell(processListScript(topCount_), toolTimeout_);
                                  if (!out) return fail(out.error());
                                  return parsePowershellProcessCSV(*out);
                                })}),
      vramProcesses_(
          {NvmlSource(nvml_, &NvmlSession::VRAMProcesses),
           ToolSource(nvidiaTool, [this] { return nvidiaComputeApps(nvidiaTool, toolTimeout_); })}),
      holders_({NvmlSource(nvml_, &NvmlSession::Holders)}) {}

Result<models::HolderListing> WindowsProvider::VRAMHolders() {
  auto holders = holders_.Run(mode_, failures_);
  if (!holders) return fail(holders.error());
  // A failed fill is logged and not returned: the holders are still worth listing with their
  // memory unknown.
  if (auto filled = wddm_.Fill(*holders); !filled) failures_.Add("PDH", filled.error().message());
  // The indexes are those of the last GetGPUList, and there are none if it has not run or has
  // failed.
  return models::HolderListing{.Holders = std::move(*holders), .GPUs = gpuIndexes_};
}

Result<models::Resource> WindowsProvider::GetCPU() { return cpu_.Run(mode_, failures_); }

Result<std::vector<models::GPU>> WindowsProvider::GetGPUList() {
  auto gpus = gpus_.Run(mode_, failures_);
  // Cleared before the result is looked at, so a failed listing does not leave the indexes of an
  // earlier one behind.
  gpuIndexes_.clear();
  if (gpus) {
    for (const models::GPU& gpu : *gpus) gpuIndexes_.push_back(gpu.Index);
  }
  return gpus;
}

Result<models::Resource> WindowsProvider::GetRAM() {
  auto memory = platform::ReadPhysicalMemory();
  Result<models::Resource> ram =
      memory ? ramFromPhysicalMemory(*memory)
             : fail(Error::Wrap("GlobalMemoryStatusEx: ", std::move(memory.error())));
  // No chain runs here to record the failure, so it is logged by hand.
  if (!ram) failures_.Add("GlobalMemoryStatusEx", ram.error().message());
  return ram;
}

Result<models::Resource> WindowsProvider::GetSwap() {
  // Nothing goes into failures_, so swap does not show up among the source failures.
  return fail("swap non mesuré sous Windows (pagefile non supporté)");
}

Result<std::vector<models::TempSensor>> WindowsProvider::GetTemps() {
  // Each source is optional; only the absence of both is an error.
  std::vector<models::TempSensor> sensors;
  // GPU sensors come first, then the CPU's. A chain that fails adds nothing here, and the other
  // one still runs.
  if (auto gpus = gpuTemps_.Run(mode_, failures_)) sensors = std::move(*gpus);
  if (auto cpu = cpuTemps_.Run(mode_, failures_)) {
    sensors.insert(sensors.end(), cpu->begin(), cpu->end());
  }
  if (sensors.empty()) return fail("aucune température accessible");
  return sensors;
}

Result<std::vector<models::Process>> WindowsProvider::TopProcesses(std::int64_t n) {
  // Must be set before Run: the sources take no argument and read the count from this member. Zero
  // or a negative n becomes 5, so the PowerShell script is never given such a count.
  topCount_ = n > 0 ? n : defaultProcessCount;
  return topProcesses_.Run(mode_, failures_);
}

void WindowsProvider::StartCPUWindow() {
  // Tools mode keeps to the external tools, so no first sample is taken.
  if (mode_ != ProbeMode::Tools) cpuSampler_.StartWindow();
}

Result<std::vector<models::Process>> WindowsProvider::VRAMProcesses() {
  auto processes = vramProcesses_.Run(mode_, failures_);
  // Under WDDM the driver leaves per-process memory to Windows, whose counters
  // fill it in.
  if (processes && mode_ != ProbeMode::Tools) {
    // As with the holders, a failed fill is only logged, and entries without a figure keep their
    // negative VRAMMB. Tools mode skips this step, since the counters are not a tool's output.
    if (auto filled = wddm_.Fill(*processes); !filled) {
      failures_.Add("PDH", filled.error().message());
    }
  }
  return processes;
}

}  // namespace kessnar::hardware
