#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace kessnar::models {

// How a snapshot or a figure rates, the least severe first.
enum class Status { OK = 0, Warning = 1, Critical = 2 };  // the values are the exported ranks

// The records' megabytes are mebibytes.
inline constexpr double bytesPerMB = 1048576.0;

// One measured quantity; TotalMB not above 0 means "not measured". The CPU
// load travels here too: UsedMB = Percentage = load, TotalMB = 100.
struct Resource {
  double UsedMB = 0;
  double TotalMB = 0;
  double Percentage = 0;

  bool operator==(const Resource&) const = default;
};

struct GPU {
  std::int64_t Index = 0;
  double UsedMB = 0;
  double TotalMB = 0;
  double Percentage = 0;
  std::string Name{};  // empty where the source does not give it
  // Used memory that no listed holder accounts for; nothing when the holders
  // were not listed.
  std::optional<double> UnattributedMB{};
  // What the card itself is doing, each where its source tells it.
  std::optional<double> UtilizationPct{};        // busy
  std::optional<double> MemoryUtilizationPct{};  // memory controller busy
  std::optional<double> PowerW{};
  std::optional<double> PowerLimitW{};
  std::optional<double> EnergyJ{};  // the driver's counter, since it was loaded
  std::optional<double> GraphicsClockMHz{};
  std::optional<double> MemoryClockMHz{};
  std::optional<double> FanPct{};
  std::string PState{};  // "P0"…; empty when not told
  // Why the clocks are held back ("power_cap", "thermal", "hw_slowdown",
  // "sw_thermal", "hw_power_brake", "sync_boost", "idle", "app_clocks",
  // "display_clocks"); empty when nothing holds them, nothing when not told.
  std::optional<std::vector<std::string>> ThrottleReasons{};
  // The energy used since the loop started, kept by the engine; `integrated`
  // when summed from power × time for want of a counter.
  std::optional<double> SessionEnergyJ{};
  bool SessionEnergyIntegrated = false;

  bool operator==(const GPU&) const = default;
};

// -1 in VRAMMB or RAMMB: the producing probe does not measure that figure.
struct Process {
  std::int64_t PID = 0;
  std::string Name;
  double VRAMMB = 0;
  double RAMMB = 0;
  double SwapMB = 0;

  bool operator==(const Process&) const = default;
};

// The container a process runs in, as its cgroup names it.
struct Container {
  std::string ID;       // the first 12 hex digits (an LXC container: its name)
  std::string Runtime;  // "docker", "podman", "containerd", "kubernetes", "lxc"…
  std::string Name;     // empty when the engine was not asked or did not say

  bool operator==(const Container&) const = default;
};

// The sources a holder's figure comes from.
inline constexpr std::string_view HolderNVML = "NVML";
inline constexpr std::string_view HolderNvidiaSmi = "nvidia-smi";
inline constexpr std::string_view HolderFdinfo = "fdinfo";
inline constexpr std::string_view HolderGPUCounters = "GPU counters";
inline constexpr std::string_view HolderDeviceFile = "device file";

// A process holding memory of one GPU.
struct VRAMHolder {
  std::int64_t PID = 0;
  std::string Process;  // empty when not Visible
  std::int64_t GPUIndex = 0;
  std::optional<double> MemoryMB{};  // nothing when the source does not tell it
  // System memory the GPU maps for it (a kernel card's GTT), not VRAM.
  std::optional<double> GTTMB{};
  std::string Source{};  // one of the holder sources above
  std::optional<models::Container> Container{};
  std::int64_t NSPid = 0;  // its PID inside its container's namespace, when that differs
  // False for a PID of another PID namespace than the /proc read (the
  // driver's host PIDs seen from a container): never named nor suggested.
  bool Visible = true;

  bool operator==(const VRAMHolder&) const = default;
};

// The holders a listing found, and the GPUs whose lists answered: only
// those can say that no process accounts for part of their memory.
struct HolderListing {
  std::vector<VRAMHolder> Holders;
  std::vector<std::int64_t> GPUs;  // indexes

  bool operator==(const HolderListing&) const = default;
};

struct TempSensor {
  std::string Name;  // family: "GPU", "CPU", "NVMe"
  std::string Label;
  double TempC = 0;
  models::Status Status = models::Status::OK;  // rated by the engine
  double WarnC = 0;
  double CritC = 0;

  bool operator==(const TempSensor&) const = default;
};

// The kinds of suggestion: a process holding VRAM or RAM, or a model to unload.
inline constexpr std::string_view SuggestVRAM = "vram";
inline constexpr std::string_view SuggestRAM = "ram";
inline constexpr std::string_view SuggestModel = "model";

struct Suggestion {
  std::int64_t PID = 0;
  std::string Process;
  std::string Kind;  // one of the kinds above
  double MemoryMB = 0;
  std::string Reason;
  std::string Action;
  std::optional<models::Container> Container{};  // the container the process runs in
  std::int64_t NSPid = 0;  // its PID inside that container's namespace, when it differs

  bool operator==(const Suggestion&) const = default;
};

// The kinds of inference server a model comes from.
inline constexpr std::string_view ModelOllama = "ollama";
inline constexpr std::string_view ModelLlamaCpp = "llama.cpp";
inline constexpr std::string_view ModelVLLM = "vllm";
inline constexpr std::string_view ModelLMStudio = "lmstudio";

struct ActiveModel {
  std::string Name;
  std::string Kind;
  std::int64_t PID = 0;
  double SizeMB = 0;
  double VRAMMB = 0;
  double RAMMB = 0;
  double SwapMB = 0;
  bool Offload = false;
  double OffloadPct = 0;
  double Slowdown = 0;
  // What the server itself says is in VRAM, when it says it; VRAMMB is then
  // the driver's figure for the model's process when the driver has one.
  std::optional<double> ClaimedVRAMMB{};
  // Claimed (almost) all in VRAM, while the driver sees less than half of it.
  bool ClaimMismatch = false;
  std::optional<double> KVCachePct{};  // the server's KV cache in use, 0 to 100
  // Requests the server is answering now: a busy server is not ended lightly.
  std::optional<std::int64_t> RequestsRunning{};

  bool operator==(const ActiveModel&) const = default;
};

// A source of a probe that failed, with its reason.
struct SourceFailure {
  std::string Source;  // "nvidia-smi", "NVML", "/proc"…; empty when the provider has no chain
  std::string Error;

  bool operator==(const SourceFailure&) const = default;
};

// What one probe of a snapshot came to. A probe that succeeded may still have
// failures: the sources tried before the one that answered.
struct ProbeOutcome {
  std::string Probe;  // one of the probe keys: "ram", "gpu", "cpu", …
  bool OK = false;
  std::vector<SourceFailure> Failures;

  bool operator==(const ProbeOutcome&) const = default;
};

struct SystemStats {
  base::WallTime Timestamp{};
  models::Status Status = models::Status::OK;
  Resource Memory;
  Resource VideoMemory;
  Resource CPU;
  std::optional<Resource> Swap;
  std::vector<GPU> GPUs;
  std::vector<Suggestion> Suggestions;
  std::vector<ActiveModel> Models;
  std::vector<TempSensor> Temps;
  // Every process holding GPU memory, by GPU; nothing when they were not
  // listed (no GPU measured, the tools only, or the listing failed).
  std::optional<std::vector<VRAMHolder>> Holders;
  // In call order; shown only by the options that explain or export them.
  std::vector<ProbeOutcome> Probes;
};

// The probe keys, in the order a snapshot calls them.
inline constexpr std::string_view ProbeRAM = "ram";
inline constexpr std::string_view ProbeGPU = "gpu";
inline constexpr std::string_view ProbeCPU = "cpu";
inline constexpr std::string_view ProbeSwap = "swap";
inline constexpr std::string_view ProbeModels = "models";
inline constexpr std::string_view ProbeTemps = "temps";
inline constexpr std::string_view ProbeVRAMHolders = "vram_holders";
inline constexpr std::string_view ProbeContainerNames = "container_names";
// The loop's alert hooks (command, webhook, desktop notice) that failed.
inline constexpr std::string_view ProbeAlerts = "alerts";
inline constexpr std::string_view ProbeVRAMProcesses = "vram_processes";
inline constexpr std::string_view ProbeProcesses = "processes";

}  // namespace kessnar::models
