#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "containers/containers.hpp"
#include "hardware/probe.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

using base::Result;

// The probes through which the engine asks the machine for measurements. A
// failed probe is a missing value, never a fatal condition.
class HardwareProvider {
 public:
  virtual ~HardwareProvider() = default;
  // Called by the engine before the probes of one snapshot; a provider may
  // keep what the probes of one snapshot share until the next call.
  virtual void BeginSnapshot() {}
  virtual Result<models::Resource> GetCPU() = 0;
  virtual Result<std::vector<models::GPU>> GetGPUList() = 0;
  virtual Result<models::Resource> GetRAM() = 0;
  virtual Result<models::Resource> GetSwap() = 0;
  virtual Result<std::vector<models::TempSensor>> GetTemps() = 0;
  // At most n processes with the most RAM, largest first; n <= 0 asks for 5.
  virtual Result<std::vector<models::Process>> TopProcesses(std::int64_t n) = 0;
  virtual Result<std::vector<models::Process>> VRAMProcesses() = 0;
  // Every process holding memory of a GPU, one entry per process and GPU,
  // from the in-process sources (the engine does not ask in `tools` mode),
  // with the GPUs of the last GPU list whose holders were listed.
  virtual Result<models::HolderListing> VRAMHolders() = 0;
  // The processes with the device file of a GPU of `listed` (this
  // snapshot's holders) open that it does not name for that GPU: "device
  // file" holders, memory unknown. Costs a look at every process's
  // descriptors, so the engine asks only when it matters; only Linux can tell.
  virtual std::vector<models::VRAMHolder> DeviceFileHolders(
      const models::HolderListing& /*listed*/) {
    return {};
  }
  // The container a process runs in and its PID there, where the machine
  // tells it (Linux cgroups); nothing elsewhere.
  virtual containers::Identity Identify(std::int64_t /*pid*/) { return {}; }

  // The source failures met by the probe calls since the last call, in order
  // (a fallback that answered leaves the failures before it here).
  virtual std::vector<models::SourceFailure> TakeSourceFailures() { return {}; }
};

// How the provider of the running platform measures.
struct ProviderOptions {
  ProbeMode mode = ProbeMode::Auto;
  // Linux: where the kernel's process and device trees are read from, so
  // that a container can watch its host ("/host/proc").
  std::string procfs = "/proc";
  std::string sysfs = "/sys";
};

// Whether --procfs and --sysfs mean anything here (Linux only).
bool HostRootsSupported();

// The provider of the running platform: WindowsProvider on Windows,
// LinuxProvider on Linux.
std::unique_ptr<HardwareProvider> New(const ProviderOptions& options = {});

}  // namespace kessnar::hardware
