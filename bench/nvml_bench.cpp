// One check's GPU figures through NVML, the fake library standing in for the
// driver's: what the in-process source costs, without starting nvidia-smi.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hardware/nvidia/nvml.hpp"
#include "platform/environment.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"

namespace {

using namespace kessnar;

constexpr int gpuCount = 8;
constexpr int processCount = 64;

// Every process is this one, so that naming them reads the real /proc.
std::string Fixture() {
  std::string text;
  for (int i = 0; i < gpuCount; ++i) {
    text += "gpu 85520809984 524288000 " + std::to_string(1073741824LL * (i + 1)) + " " +
            std::to_string(40 + i) + " NVIDIA RTX A6000\n";
  }
  const std::string pid = std::to_string(platform::OwnPid());
  for (int i = 0; i < processCount; ++i) {
    text += "process " + std::to_string(i % gpuCount) + " " + pid + " " +
            std::to_string(268435456LL * (i + 1)) + "\n";
  }
  return text;
}

void BM_NvmlCheck(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "kessnar-bench-nvml.txt").string();
  std::ofstream(path) << Fixture();
  (void)platform::SetEnv("KESSNAR_FAKE_NVML", path);
  hardware::NvmlSession nvml([] { return platform::OpenLibrary(KESSNAR_BENCH_FAKE_NVML); });
  if (auto first = nvml.GPUs(); !first) state.SkipWithError(first.error().message().c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvml.GPUs());
    benchmark::DoNotOptimize(nvml.Temps());
    benchmark::DoNotOptimize(nvml.VRAMProcesses());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_NvmlCheck);

}  // namespace
