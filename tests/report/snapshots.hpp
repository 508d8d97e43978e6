#pragma once

// The snapshots whose exports are kept in tests/fixtures/prometheus, where
// promtool checks them (tests/e2e/prometheus_test.py).

#include <string>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::report::testing {

inline models::ProbeOutcome Probe(std::string_view key, bool ok) {
  return {std::string(key), ok,
          ok ? std::vector<models::SourceFailure>{}
             : std::vector<models::SourceFailure>{{"", "échec (test)"}}};
}

// By member names: the record's field order is not part of its meaning.
inline models::GPU Card(std::int64_t index, std::string name, double usedMB, double totalMB,
                        double percentage) {
  models::GPU gpu;
  gpu.Index = index;
  gpu.Name = std::move(name);
  gpu.UsedMB = usedMB;
  gpu.TotalMB = totalMB;
  gpu.Percentage = percentage;
  return gpu;
}

inline models::TempSensor Sensor(std::string family, std::string label, double tempC) {
  return {std::move(family), std::move(label), tempC, models::Status::OK, 0, 0};
}

// Every probe called failed: nothing but the status and the outcomes.
inline models::SystemStats AllFailed() {
  models::SystemStats stats;
  stats.Status = models::Status::OK;
  for (std::string_view key : {models::ProbeRAM, models::ProbeGPU, models::ProbeCPU,
                               models::ProbeModels, models::ProbeTemps}) {
    stats.Probes.push_back(Probe(key, false));
  }
  return stats;
}

// One GPU, swap, two identical NVMe drives; the models probe failed.
inline models::SystemStats FullMachine() {
  models::SystemStats stats;
  stats.Status = models::Status::Warning;
  stats.Memory = {28672.5, 32768, 87.5};
  stats.VideoMemory = {6144, 8192, 75};
  stats.CPU = {42.3, 100, 42.3};
  stats.Swap = models::Resource{1024.25, 4096, 25.006103515625};
  stats.GPUs = {Card(0, "NVIDIA GeForce RTX 4060", 6144, 8192, 75)};
  stats.Temps = {Sensor("GPU", "NVIDIA GeForce RTX 4060", 71), Sensor("CPU", "k10temp Tctl", 55.5),
                 Sensor("NVMe", "Samsung SSD 980 PRO", 48),
                 Sensor("NVMe", "Samsung SSD 980 PRO", 51)};
  stats.Probes = {Probe(models::ProbeRAM, true),     Probe(models::ProbeGPU, true),
                  Probe(models::ProbeCPU, true),     Probe(models::ProbeSwap, true),
                  Probe(models::ProbeModels, false), Probe(models::ProbeTemps, true)};
  return stats;
}

// The second GPU is the busiest and has no name from its source.
inline models::SystemStats TwoGPUs() {
  models::SystemStats stats;
  stats.Status = models::Status::Critical;
  stats.Memory = {8192, 65536, 12.5};
  stats.VideoMemory = {22118.4, 24576, 90};
  stats.CPU = {7.5, 100, 7.5};
  stats.GPUs = {Card(0, "NVIDIA RTX A4000", 1024, 16376, 1024.0 / 16376 * 100),
                Card(1, "", 22118.4, 24576, 90)};
  stats.Probes = {Probe(models::ProbeRAM, true), Probe(models::ProbeGPU, true),
                  Probe(models::ProbeCPU, true)};
  return stats;
}

// Model names as a model server gives them, quotes, backslashes, line feeds
// and a stray byte included; one model is mostly outside VRAM.
inline models::SystemStats Models() {
  models::SystemStats stats;
  stats.Status = models::Status::Critical;
  stats.Memory = {40960, 65536, 62.5};
  stats.VideoMemory = {23552, 24576, 23552.0 / 24576 * 100};
  stats.CPU = {55, 100, 55};
  stats.GPUs = {Card(0, "NVIDIA GeForce RTX 4090", 23552, 24576, 23552.0 / 24576 * 100)};
  stats.Models = {
      {"mixtral:8x7b", "llm", 31337, 26000, 7000, 19000, 0, true, 73.1, 2.5},
      {"llama3:8b", "llm", 0, 4700, 4700, 0, 0, false, 0, 0},
      {"llama3:8b", "llm", 0, 4700, 4700, 0, 0, false, 0, 0},
      {"C:\\models\\\"q4\"\nnext\xff", "llm", 0, 1000, 900, 100, 0, true, 10, 1.1},
  };
  stats.Probes = {Probe(models::ProbeRAM, true), Probe(models::ProbeGPU, true),
                  Probe(models::ProbeCPU, true), Probe(models::ProbeModels, true)};
  return stats;
}

// Who holds the VRAM of two GPUs: a process in a container, one whose
// figure the driver does not give, and a host PID that is not named.
inline models::SystemStats Holders() {
  models::SystemStats stats = TwoGPUs();
  stats.GPUs[0].UnattributedMB = 0;
  stats.GPUs[1].UnattributedMB = 2048;
  const models::Container trainer{.ID = "3f4e5d6c7b8a", .Runtime = "docker", .Name = "trainer"};
  stats.Holders = std::vector<models::VRAMHolder>{
      {.PID = 4242,
       .Process = "python3",
       .GPUIndex = 1,
       .MemoryMB = 18022.4,
       .Source = "NVML",
       .Container = trainer,
       .NSPid = 7,
       .Visible = true},
      {.PID = 5150,
       .Process = "Xorg",
       .GPUIndex = 0,
       .MemoryMB = std::nullopt,
       .Source = "NVML",
       .Container = std::nullopt,
       .NSPid = 0,
       .Visible = true},
      {.PID = 77,
       .Process = "",
       .GPUIndex = 1,
       .MemoryMB = 2048,
       .Source = "NVML",
       .Container = std::nullopt,
       .NSPid = 0,
       .Visible = false},
  };
  stats.Probes.push_back(Probe(models::ProbeVRAMHolders, true));
  return stats;
}

}  // namespace kessnar::report::testing
