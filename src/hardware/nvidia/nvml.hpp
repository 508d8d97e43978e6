#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "hardware/probe.hpp"
#include "models/stats.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"

namespace kessnar::hardware {

// NVML's functions as found in the loaded library; defined in nvml.cpp.
struct NvmlApi;

// The GPU figures nvidia-smi gives, asked in-process from the NVIDIA
// management library (NVML), loaded at run time. The library is loaded and
// initialised on the first call and shut down when the session is dropped.
// One caller at a time.
//
// Errors: "NVML indisponible: <cause>" when the library cannot be loaded, lacks
// a function or does not initialise (the session is then gone for good);
// "NVML en échec: <function> (GPU <i>): <NVML's text>" when a call fails. After
// "GPU is lost" or "Driver Not Loaded" the next call starts NVML afresh.
class NvmlSession {
 public:
  using Opener = std::function<base::Result<platform::Library>()>;
  // The name shown for a process id.
  using Namer = std::function<base::Result<std::string>(std::int64_t pid)>;

  explicit NvmlSession(Opener open = platform::OpenNvidiaManagementLibrary,
                       Namer name = platform::ProcessCommandName);
  ~NvmlSession();
  NvmlSession(const NvmlSession&) = delete;
  NvmlSession& operator=(const NvmlSession&) = delete;

  // Every GPU in NVML's order: index, name and memory in MiB.
  base::Result<std::vector<models::GPU>> GPUs();
  // One "GPU" sensor labelled with the GPU's name per GPU that has a reading.
  base::Result<std::vector<models::TempSensor>> Temps();
  // One row per GPU and process using it (compute and graphics, as Holders
  // gives them), GPUs in order; a process whose name is gone is left out, as
  // the nvidia-smi source leaves it, and a figure the driver does not know
  // (Windows WDDM) is -1, for the system's own counters to fill.
  base::Result<std::vector<models::Process>> VRAMProcesses();
  // Every process holding memory of a GPU, from its compute and its graphics
  // lists (a driver without graphics lists: compute only), GPUs in order,
  // then the driver's order. A process in both lists of one GPU is one holder
  // with the larger figure. Unlike VRAMProcesses it keeps a process whose
  // name is gone (empty name) and one whose memory the driver does not know
  // (no MemoryMB).
  base::Result<std::vector<models::VRAMHolder>> Holders();
  // Per GPU in order, N of its device file /dev/nvidiaN: the driver numbers
  // them as it found the cards, which a container's own GPU list need not follow.
  base::Result<std::vector<std::uint32_t>> MinorNumbers();

  // After a failure: whether NVML can never answer in this process.
  bool Gone() const { return goneError_.has_value(); }
  // Forgets that NVML was gone: the next call loads the library again.
  void Revive() { goneError_.reset(); }

 private:
  // Loads and initialises NVML if needed, or starts it afresh after a loss.
  base::Status Ready();
  base::Status GiveUp(base::Error error);

  Opener open_;
  Namer name_;
  std::unique_ptr<NvmlApi> api_;
  bool initialised_ = false;
  bool everInitialised_ = false;
  std::optional<base::Error> goneError_;
};

// One of the session's figures as the first source of a chain.
template <class T>
Source<T> NvmlSource(NvmlSession& nvml, base::Result<T> (NvmlSession::*figure)()) {
  return NativeSource(
      "NVML", [&nvml, figure] { return (nvml.*figure)(); }, [&nvml] { return nvml.Gone(); },
      [&nvml] { nvml.Revive(); });
}

}  // namespace kessnar::hardware
