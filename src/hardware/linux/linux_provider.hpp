#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hardware/cpu_sampler.hpp"
#include "hardware/drm/drm.hpp"
#include "hardware/nvidia/nvml.hpp"
#include "hardware/probe.hpp"
#include "hardware/provider.hpp"
#include "hardware/runner.hpp"
#include "platform/memory.hpp"

namespace kessnar::hardware {

// Where the kernel's trees are read: the machine's own, a fixture tree in
// tests, or the host's from a container.
struct HostRoots {
  std::filesystem::path proc;
  std::filesystem::path sys;

  // root/proc and root/sys.
  HostRoots(const std::filesystem::path& root = "/")  // NOLINT(google-explicit-constructor)
      : proc(root / "proc"), sys(root / "sys") {}
  HostRoots(std::filesystem::path procfs, std::filesystem::path sysfs)
      : proc(std::move(procfs)), sys(std::move(sysfs)) {}
};

// Measurements of a Linux machine from /proc and /sys under movable roots, so
// tests can point it at a fixture tree. NVIDIA GPUs through NVML, else
// "nvidia-smi"; the kernel's DRM cards (AMD, Intel) after them.
//
// Kept between calls: the previous /proc/stat sample, and within one snapshot
// the DRM cards; like every provider it serves one caller at a time. Its
// sources refer to it, so it stays where it was made.
class LinuxProvider : public HardwareProvider {
 public:
  using Sleeper = CPUSampler::Sleeper;

  explicit LinuxProvider(HostRoots roots = {},
                         std::chrono::milliseconds toolTimeout = defaultToolTimeout,
                         std::int64_t pageSize = platform::PageSize(), Sleeper sleep = {},
                         ProbeMode mode = ProbeMode::Auto);
  LinuxProvider(const LinuxProvider&) = delete;
  LinuxProvider& operator=(const LinuxProvider&) = delete;

  // The process taken for this program, which suggestions never name with
  // its ancestors and PID 1; by default the one the tree's "self" link names
  // (a fixture tree has none: PID 1 alone is spared).
  void SetSelf(std::int64_t pid) { self_ = pid; }

  // Takes the first /proc/stat sample now, so that whatever runs before the
  // first GetCPU (other probes, a slow nvidia-smi) counts toward its window.
  void StartCPUWindow();

  // Forgets the DRM cards and their clients: the first probe of the snapshot
  // that needs them reads them again. Before the first snapshot every probe
  // reads them.
  void BeginSnapshot() override;

  Result<models::Resource> GetCPU() override;
  Result<std::vector<models::GPU>> GetGPUList() override;
  Result<models::Resource> GetRAM() override;
  Result<models::Resource> GetSwap() override;
  Result<std::vector<models::TempSensor>> GetTemps() override;
  Result<std::vector<models::Process>> TopProcesses(std::int64_t n) override;
  Result<std::vector<models::Process>> VRAMProcesses() override;
  Result<models::HolderListing> VRAMHolders() override;
  std::vector<models::VRAMHolder> DeviceFileHolders(const models::HolderListing& listed) override;
  containers::Identity Identify(std::int64_t pid) override;
  std::vector<models::SourceFailure> TakeSourceFailures() override { return failures_.Take(); }

 private:
  HostRoots roots_;
  std::chrono::milliseconds toolTimeout_;
  std::int64_t pageSize_;
  ProbeMode mode_;
  std::int64_t self_;  // 0: unknown
  // The driver's PIDs are the host's, not this tree's (a container's own /proc).
  bool foreignPids_;
  // The GPUs are WSL's: the driver there gives no figure per process.
  bool onWSL_;
  // The last GPU list's NVIDIA indexes, and the Index its first kernel card gets.
  std::vector<std::int64_t> nvidiaIndexes_;
  std::int64_t firstKernelIndex_ = 0;
  CPUSampler cpu_;
  bool inSnapshot_ = false;
  std::optional<DrmDevices> cards_;            // this snapshot's, once read
  std::optional<Result<DrmClients>> clients_;  // their clients, once scanned
  FailureLog failures_;
  NvmlSession nvml_;
  Chain<std::vector<models::GPU>> gpus_;
  Chain<std::vector<models::TempSensor>> gpuTemps_;
  Chain<std::vector<models::Process>> vramProcesses_;
  Chain<std::vector<models::VRAMHolder>> holders_;

  const DrmDevices& cards();
  const Result<DrmClients>& drmClients();
  // The NVIDIA GPU whose device file is /dev/nvidia<minor>, if listed.
  std::optional<std::int64_t> gpuOfDeviceFile(std::uint32_t minor,
                                              const std::vector<std::uint32_t>& minors) const;
  Result<std::vector<models::Process>> scanProcesses(std::size_t count) const;
  // A figure that only the kernel gives: its one source, named for diagnostics.
  template <class T>
  Result<T> fromKernel(std::string_view source, Result<T> result);
};

}  // namespace kessnar::hardware
