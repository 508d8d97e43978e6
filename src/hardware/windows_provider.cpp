/*
 * Answers hardware queries by running nvidia-smi.exe or a PowerShell script and parsing what it
 * prints; only RAM comes from a direct system call. Swap and active models always fail as
 * unsupported. The queries share just the tool timeout and keep no results, so they can be made in
 * any order, and each one launches its tools anew. A failure goes straight back to the caller,
 * except in GetTemps, which puts up with a missing source.
 */
#include "hardware/windows_provider.hpp"

#include <utility>

#include "base/text.hpp"
#include "hardware/parse.hpp"
#include "hardware/temps.hpp"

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
// MB here means 1024 * 1024 bytes, so 8589934592 bytes come out as 8192.
constexpr double bytesPerMB = 1048576;

}  // namespace

Result<models::Resource> ramFromMemoryStatus(const platform::MemoryStatusEx& status) {
  const double totalMB = static_cast<double>(status.TotalPhys) / bytesPerMB;
  // A record that was never filled in has a total of zero, which would otherwise be divided by
  // below.
  if (totalMB <= 0) return fail("GlobalMemoryStatusEx: mémoire totale invalide");
  const double availMB = static_cast<double>(status.AvailPhys) / bytesPerMB;
  const double usedMB = totalMB - availMB;
  return models::Resource{
      .UsedMB = usedMB, .TotalMB = totalMB, .Percentage = usedMB / totalMB * 100};
}

// The load is a percentage carried in a Resource, so UsedMB and TotalMB hold percent of 100 here,
// not megabytes. The text is trimmed because the tool's output ends in a line break; "150"
// followed by one gives 100 after clamping.
Result<models::Resource> parseCPULoad(std::string_view out) {
  const auto parsed = base::ParseFloat(base::TrimSpace(out));
  if (!parsed) return fail(Error::Wrap("PowerShell CPU: valeur invalide: ", parsed.error()));
  double load = *parsed;
  if (load > 100) load = 100;
  if (load < 0) load = 0;
  return models::Resource{.UsedMB = load, .TotalMB = 100, .Percentage = load};
}

// Sorting has to come before Select-Object, or -First would take the first processes listed and
// not the largest. The count goes in unchecked, so callers pass a positive one.
std::string processListScript(std::int64_t n) {
  return "Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First " +
         std::to_string(n) + " Id,ProcessName,WorkingSet64 | ConvertTo-Csv -NoTypeInformation";
}

Result<std::vector<models::ActiveModel>> WindowsProvider::GetActiveModels() {
  return fail("détection de modèles actifs non supportée sous Windows");
}

Result<models::Resource> WindowsProvider::GetCPU() {
  const auto out = runPowershell(cpuLoadScript, toolTimeout_);
  if (!out) return fail(out.error());
  return parseCPULoad(*out);
}

Result<std::vector<models::GPU>> WindowsProvider::GetGPUList() {
  return nvidiaGPUList(nvidiaTool, toolTimeout_);
}

Result<models::Resource> WindowsProvider::GetRAM() {
  platform::MemoryStatusEx status{};
  // Windows checks this size to know the record's layout and refuses the call if it is not set
  // beforehand.
  status.Length = sizeof(status);
  if (auto called = platform::GlobalMemoryStatusEx(status); !called) {
    return fail(Error::Wrap("GlobalMemoryStatusEx: ", std::move(called.error())));
  }
  return ramFromMemoryStatus(status);
}

Result<models::Resource> WindowsProvider::GetSwap() {
  return fail("swap non mesuré sous Windows (pagefile non supporté)");
}

Result<std::vector<models::TempSensor>> WindowsProvider::GetTemps() {
  // Each source is optional; only the absence of both is an error.
  std::vector<models::TempSensor> sensors;
  if (auto gpus = nvidiaTemps(nvidiaTool, toolTimeout_)) sensors = std::move(*gpus);
  if (const auto out = runPowershell(thermalZoneScript, toolTimeout_)) {
    // Output that cannot be read as a temperature counts like a failed query: the CPU sensor is
    // left out and the GPU ones stay.
    if (const auto celsius = parseWMITenthsKelvin(*out)) {
      models::TempSensor cpu;
      cpu.Name = "CPU";
      cpu.Label = "WMI thermal zone";
      cpu.TempC = *celsius;
      sensors.push_back(std::move(cpu));
    }
  }
  if (sensors.empty()) return fail("aucune température accessible");
  return sensors;
}

Result<std::vector<models::Process>> WindowsProvider::TopProcesses(std::int64_t n) {
  // Zero or a negative n is replaced by 5 before it reaches the script.
  const auto out = runPowershell(processListScript(n > 0 ? n : defaultProcessCount), toolTimeout_);
  if (!out) return fail(out.error());
  return parsePowershellProcessCSV(*out);
}

Result<std::vector<models::Process>> WindowsProvider::VRAMProcesses() {
  return nvidiaComputeApps(nvidiaTool, toolTimeout_);
}

}  // namespace kessnar::hardware
