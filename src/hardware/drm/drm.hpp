#pragma once

// GPUs that the kernel's DRM drivers describe (AMD, Intel) and the processes
// holding their memory, read from /sys and /proc under movable roots. Plain
// file reading, so it builds on every target; only Linux has such trees.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "hardware/probe.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// The source name of these figures in diagnostics.
inline constexpr std::string_view drmSource = "DRM";

// What a card is doing, each figure where its driver tells it (amdgpu most,
// Intel's hwmon power and energy); the members of models::GPU of the same names.
struct DrmActivity {
  std::optional<double> utilizationPct{};        // gpu_busy_percent
  std::optional<double> memoryUtilizationPct{};  // mem_busy_percent
  std::optional<double> powerW{};
  std::optional<double> powerLimitW{};
  std::optional<double> energyJ{};
  std::optional<double> graphicsClockMHz{};
  std::optional<double> memoryClockMHz{};
  std::optional<double> fanPct{};

  bool operator==(const DrmActivity&) const = default;
};

// A card with video memory of its own, from /sys/class/drm/cardN/device.
struct DrmDevice {
  std::string card;                         // "card1"
  std::string driver;                       // "amdgpu", "xe"
  std::string slot;                         // PCI address "0000:03:00.0"; empty when unknown
  std::string name;                         // product name, else the PCI ids "1002:73bf"
  std::uint64_t vramTotal = 0;              // bytes, above 0
  std::optional<std::uint64_t> vramUsed{};  // bytes; nothing when only its clients tell (xe)
  std::optional<models::TempSensor> temp{};
  DrmActivity activity{};
};

struct DrmDevices {
  std::vector<DrmDevice> vram;       // by card number
  std::vector<std::string> skipped;  // why each other card was left out
};

// Every cardN (connectors such as card0-DP-1 aside). A card whose files are
// missing or unreadable is left out with its reason; NVIDIA's own driver is
// left out silently, its probes measure it.
DrmDevices ReadDrmDevices(const std::filesystem::path& sys);

// One open DRM file as its /proc/<pid>/fdinfo/<fd> describes it.
struct DrmClient {
  std::string driver;
  std::string pdev;                   // PCI address; empty when not given
  std::optional<std::uint64_t> id{};  // the same for every descriptor of one client
  std::uint64_t vramBytes = 0;        // resident in the device's own memory
  std::uint64_t gttBytes = 0;         // in system memory the device maps (GTT)
};

// Nothing for a text without the mandatory drm-driver key.
std::optional<DrmClient> ParseDrmFdinfo(std::string_view text);

// What one process holds of one device's memory, its clients each counted once.
struct DrmHolding {
  std::int64_t pid = 0;
  std::string name;             // its comm
  std::size_t device = 0;       // position among the devices scanned
  std::uint64_t vramBytes = 0;  // this or gttBytes above 0
  std::uint64_t gttBytes = 0;
};

struct DrmClients {
  // Holders of VRAM, by pid, RAM not measured (-1) as on the NVIDIA path.
  std::vector<models::Process> processes;
  // Holders of VRAM or GTT.
  std::vector<DrmHolding> holdings;        // by pid, then device
  std::vector<std::uint64_t> deviceBytes;  // per device given, each client counted once
};

// The clients of `devices` in every process of `proc`; only the descriptors
// linking to /dev/dri/ are read, and nothing without devices. Fails only when
// `proc` cannot be listed.
base::Result<DrmClients> ScanDrmClients(const std::filesystem::path& proc,
                                        const std::vector<DrmDevice>& devices);

// The holders of the scanned devices' memory, by pid then device; the devices
// are numbered from `firstIndex` in the order scanned, as WithKernelGPUs
// numbers the cards after NVIDIA's GPUs.
std::vector<models::VRAMHolder> KernelHolders(const DrmClients& clients, std::int64_t firstIndex);

// `gpus` (failed: none) followed by the cards of `devices`, their Index
// following on; the reasons of the cards left out go to `log`. Fails with the
// error of `gpus` when neither gives a GPU.
base::Result<std::vector<models::GPU>> WithKernelGPUs(base::Result<std::vector<models::GPU>> gpus,
                                                      const std::filesystem::path& proc,
                                                      const DrmDevices& devices, FailureLog& log);

// `processes` (failed: none) with the clients of the cards of `devices`; a pid
// in both gets the sum. Gives `processes` unchanged when no card has video
// memory of its own.
base::Result<std::vector<models::Process>> WithKernelVRAMProcesses(
    base::Result<std::vector<models::Process>> processes, const std::filesystem::path& proc,
    const DrmDevices& devices, FailureLog& log);
// The same from a scan of the cards with video memory of their own already
// made, so that one reading of /proc also gives KernelHolders; a failed scan
// goes to `log`.
base::Result<std::vector<models::Process>> WithKernelVRAMProcesses(
    base::Result<std::vector<models::Process>> processes, const base::Result<DrmClients>& clients,
    FailureLog& log);

// The temperatures of the cards of `devices`.
std::vector<models::TempSensor> KernelGPUTemps(const DrmDevices& devices);

}  // namespace kessnar::hardware
