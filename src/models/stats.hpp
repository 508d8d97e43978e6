#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace kessnar::models {

inline constexpr std::string_view StatusOK = "OK";
inline constexpr std::string_view StatusWarning = "WARNING";
inline constexpr std::string_view StatusCritical = "CRITICAL";

// The records' megabytes are mebibytes.
inline constexpr double bytesPerMB = 1048576.0;

// 0, 1, 2 for OK, WARNING, CRITICAL; any other text ranks like OK.
int StatusRank(std::string_view status);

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

struct TempSensor {
  std::string Name;  // family: "GPU", "CPU", "NVMe"
  std::string Label;
  double TempC = 0;
  std::string Status;
  double WarnC = 0;
  double CritC = 0;

  bool operator==(const TempSensor&) const = default;
};

struct Suggestion {
  std::int64_t PID = 0;
  std::string Process;
  std::string Kind;  // "vram" or "ram"
  double MemoryMB = 0;
  std::string Reason;
  std::string Action;

  bool operator==(const Suggestion&) const = default;
};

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
  std::string Status;
  Resource Memory;
  Resource VideoMemory;
  Resource CPU;
  std::optional<Resource> Swap;
  std::vector<GPU> GPUs;
  std::vector<Suggestion> Suggestions;
  std::vector<ActiveModel> Models;
  std::vector<TempSensor> Temps;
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
inline constexpr std::string_view ProbeVRAMProcesses = "vram_processes";
inline constexpr std::string_view ProbeProcesses = "processes";

// The French name of a probe key for the console ("Températures").
std::string_view ProbeLabel(std::string_view key);

// JSON trees under the records' keys, in field order, empty optional members left out.
base::json::Value ToJson(const Resource& r);
base::json::Value ToJson(const GPU& g);
base::json::Value ToJson(const Process& p);
base::json::Value ToJson(const TempSensor& t);
base::json::Value ToJson(const Suggestion& s);
base::json::Value ToJson(const ActiveModel& m);
base::json::Value ToJson(const SystemStats& s);

}  // namespace kessnar::models
