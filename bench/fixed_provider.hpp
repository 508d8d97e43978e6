/*
 * Gives the monitoring engine constant in-memory figures, so that a run measures the engine and
 * not the machine. One object serves as both hardware provider and model probe. The constructor
 * fixes the two load figures that RAM and the first GPU are computed from, and no method changes
 * them, so calls may come in any order and repeat exactly. The active-model query is the one probe
 * that reports failure.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/provider.hpp"
#include "inference/model_probe.hpp"

namespace kessnar::bench {

// A provider that answers every probe at once with the same figures: a
// workstation with two GPUs and a few processes, under RAM and VRAM pressure
// (so a snapshot takes every path, suggestions included) or idle.
class FixedProvider : public hardware::HardwareProvider, public inference::ModelProbe {
 public:
  // Under pressure RAM stands at 90 % and the first GPU at 20480 of 24576 MB, about 83 %; idle
  // they are 30 % and about 17 %.
  explicit FixedProvider(bool underPressure = true)
      : ramPercent_(underPressure ? 90 : 30), vramMB_(underPressure ? 20480 : 4096) {}

  base::Result<std::vector<models::ActiveModel>> GetActiveModels() override {
    return base::fail("not measured");
  }
  std::vector<models::SourceFailure> TakeSourceFailures() override { return {}; }
  base::Result<models::Resource> GetCPU() override { return models::Resource{42, 100, 42}; }
  // Both divisions must stay in floating point: vramMB_ is a double, and 2048.0 gives 8.33 % where
  // an integer 2048 would give 0.
  base::Result<std::vector<models::GPU>> GetGPUList() override {
    return std::vector<models::GPU>{{0, vramMB_, 24576, vramMB_ / 24576 * 100},
                                    {1, 2048, 24576, 2048.0 / 24576 * 100}};
  }
  base::Result<models::Resource> GetRAM() override {
    return models::Resource{65536 * ramPercent_ / 100, 65536, ramPercent_};
  }
  base::Result<models::Resource> GetSwap() override { return models::Resource{512, 8192, 6.25}; }
  base::Result<std::vector<models::TempSensor>> GetTemps() override {
    return std::vector<models::TempSensor>{
        {"GPU", "NVIDIA GeForce RTX 4090", 65, models::Status::OK, 0, 0},
        {"GPU", "NVIDIA RTX A6000", 71, models::Status::OK, 0, 0},
        {"CPU", "k10temp Tctl", 58.5, models::Status::OK, 0, 0},
        {"NVMe", "Samsung SSD 990 PRO 2TB", 41.9, models::Status::OK, 0, 0},
    };
  }
  base::Result<std::vector<models::Process>> TopProcesses(std::int64_t n) override {
    std::vector<models::Process> top{
        {4242, "chrome", -1, 6144, 0},  {3120, "ollama_llama_server", -1, 4096, 0},
        {1880, "systemd", -1, 2048, 0}, {15024, "code", -1, 1536, 0},
        {7788, "blender", -1, 1024, 0}, {6044, "firefox", -1, 900, 0},
    };
    // An n from 1 to 5 is honoured and anything else gives 5 rows: 3 gives 3, while 0, -1 and 10
    // give 5. The size never exceeds the list, so resize adds no blank rows.
    top.resize(static_cast<std::size_t>(n > 0 && n < 6 ? n : 5));
    return top;
  }
  base::Result<std::vector<models::Process>> VRAMProcesses() override {
    return std::vector<models::Process>{{3120, "ollama_llama_server", 18432, -1, 0},
                                        {7788, "blender", 2048, -1, 0},
                                        {2210, "Xorg", 300, -1, 0}};
  }
  base::Result<models::HolderListing> VRAMHolders() override {
    models::HolderListing listing{.Holders = {}, .GPUs = {0, 1}};
    std::vector<models::VRAMHolder>& holders = listing.Holders;
    // The result needs a name: it owns the vector that the loop below walks.
    const auto processes = VRAMProcesses();
    for (const models::Process& p : *processes) {
      holders.push_back({.PID = p.PID,
                         .Process = p.Name,
                         .GPUIndex = 0,
                         .MemoryMB = p.VRAMMB,
                         .Source = std::string(models::HolderNVML),
                         .Container = {},
                         .NSPid = 0,
                         .Visible = true});
    }
    return listing;
  }

 private:
  double ramPercent_;
  double vramMB_;
};

}  // namespace kessnar::bench
