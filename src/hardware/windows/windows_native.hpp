#pragma once

// The Windows measurements taken in-process (Win32, WMI over COM, PDH), for
// the probe chains ahead of PowerShell. Portable: the system calls come
// through the platform, so the rules here are tested on every target.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "hardware/cpu_sampler.hpp"
#include "hardware/retry.hpp"
#include "models/stats.hpp"
#include "platform/gpu_counters.hpp"
#include "platform/process_snapshot.hpp"
#include "platform/system_times.hpp"
#include "platform/thermal_zones.hpp"

namespace kessnar::hardware {

// ---- CPU load ----------------------------------------------------------------

// GetSystemTimes as the sampler counts it: kernel time includes idle.
CPUTimes cpuTimesOf(const platform::SystemTimes& times);

// The CPU sampler over GetSystemTimes, or `read` in tests.
CPUSampler systemTimesSampler(
    const std::function<base::Result<platform::SystemTimes>()>& read = platform::GetSystemTimes,
    CPUSampler::Sleeper sleep = {});

// ---- Processes -------------------------------------------------------------------

// PowerShell's ProcessName: the image name without a folder and without a
// final ".exe" in any case; "Idle" for the idle process, which has none.
std::string processNameOf(const platform::ProcessMemory& process);

// The n processes with the largest working sets, largest first (the lower pid
// first among equals), as records identical to parsePowershellProcessCSV's;
// n <= 0 asks for 5.
std::vector<models::Process> topByWorkingSet(std::span<const platform::ProcessMemory> snapshot,
                                             std::int64_t n);

// The same from the system's process snapshot, without PowerShell.
base::Result<std::vector<models::Process>> nativeTopProcesses(std::int64_t n);

// ---- Thermal zones --------------------------------------------------------------

// The hottest of WMI's MSAcpi_ThermalZoneTemperature readings (tenths of a
// kelvin) as one "CPU" sensor, by the rule of parseWMITenthsKelvin; no
// reading at all is its own failure.
base::Result<std::vector<models::TempSensor>> thermalZoneSensors(
    std::span<const double> tenthsKelvin);

// The same straight from WMI, without PowerShell. Remembers whether WMI can
// ever answer, for the chain not to ask again in vain.
class WmiThermalZone {
 public:
  using Reader = std::function<platform::ThermalZoneReadings()>;

  // By default WMI itself, within the tools' time limit.
  explicit WmiThermalZone(Reader read = {});

  base::Result<std::vector<models::TempSensor>> Fetch();
  // After a failure: whether no call in this process can answer (no such
  // zones, COM or the class absent), unlike a query that timed out.
  bool Gone() const { return gone_; }

 private:
  Reader read_;
  bool gone_ = false;
};

// ---- Per-process VRAM on WDDM ---------------------------------------------------

// What a "GPU Process Memory" instance name tells:
// "pid_1234_luid_0x00000000_0x0000C6A6_phys_0".
struct GPUCounterInstance {
  std::int64_t pid = 0;
  std::uint32_t luidHigh = 0;
  std::uint32_t luidLow = 0;
  std::uint32_t physicalAdapter = 0;
};
std::optional<GPUCounterInstance> parseGPUCounterInstance(std::string_view name);

inline constexpr std::uint32_t nvidiaVendorId = 0x10DE;

// Local GPU memory in MB per pid, summed over the instances on NVIDIA
// adapters (every physical adapter of each); other names are ignored.
std::map<std::int64_t, double> nvidiaLocalUsageByPID(
    std::span<const platform::CounterValue> counters,
    std::span<const platform::DisplayAdapter> adapters);

// Gives the processes whose VRAM is not available (VRAMMB < 0, as NVML and
// nvidia-smi report it under WDDM) their figure from `vramByPID`. A pid listed
// once per GPU keeps its first entry, with the total, and loses the others;
// a pid without a figure stays not available.
void fillVRAM(std::vector<models::Process>& processes,
              const std::map<std::int64_t, double>& vramByPID);

// Gives the holders whose memory is not known their figure from
// `vramByPID`, with "GPU counters" as their source. The counters add up a
// process's memory over every NVIDIA adapter: a process holding memory of
// several GPUs cannot be split among them and stays unknown.
void fillHolderVRAM(std::vector<models::VRAMHolder>& holders,
                    const std::map<std::int64_t, double>& vramByPID);

// The same with the figures of the GPU Process Memory counters.
class WddmVRAM {
 public:
  using CounterReader = std::function<platform::GPUCounterReadings()>;
  using AdapterReader = std::function<base::Result<std::vector<platform::DisplayAdapter>>()>;

  explicit WddmVRAM(CounterReader counters = platform::GPUProcessLocalUsage,
                    AdapterReader adapters = platform::DisplayAdapters,
                    const RetryClock& clock = SystemRetryClock());

  // Reads nothing when every figure is there. Fails, changing nothing, when
  // the counters or the adapters cannot be read or no adapter is NVIDIA; once
  // the counters proved absent (Windows before 10 1709, Wine) it fails so at
  // once, saying when it will ask again (RetryDelay).
  base::Status Fill(std::vector<models::Process>& processes);
  // The same for holders (fillHolderVRAM).
  base::Status Fill(std::vector<models::VRAMHolder>& holders);

 private:
  // Per pid, the local memory of NVIDIA adapters the counters give.
  base::Result<std::map<std::int64_t, double>> usage();
  // The failure of counters that proved absent, with when they are asked again.
  base::Error waiting(const base::Error& gone) const;

  CounterReader counters_;
  AdapterReader adapters_;
  std::optional<base::Error> gone_;
  RetryDelay retry_;
};

}  // namespace kessnar::hardware
