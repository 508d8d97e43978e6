// LinuxProvider on this machine's /proc.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "hardware/drm/drm.hpp"
#include "hardware/linux/linux_provider.hpp"
#include "monitor/monitor.hpp"

namespace {

using namespace kessnar;

std::int64_t ProcessDirCount() {
  std::int64_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) ++count;
  }
  return count;
}

void BM_LinuxGetRAM(benchmark::State& state) {
  hardware::LinuxProvider provider;
  for (auto _ : state) benchmark::DoNotOptimize(provider.GetRAM());
}
BENCHMARK(BM_LinuxGetRAM);

// Without its first window: the first call is made before timing, and each
// timed call comes ~12 ms after the previous one so the kernel's counters have
// moved (otherwise the provider would measure over a window again).
void BM_LinuxGetCPU(benchmark::State& state) {
  std::int64_t windows = 0;
  hardware::LinuxProvider provider(hardware::HostRoots("/"), hardware::defaultToolTimeout,
                                   platform::PageSize(),
                                   [&windows](std::chrono::nanoseconds) { ++windows; });
  (void)provider.GetCPU();
  windows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    state.ResumeTiming();
    benchmark::DoNotOptimize(provider.GetCPU());
  }
  state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_LinuxGetCPU)->Iterations(200);

// The whole /proc scan; "per_process" is the time per /proc/<pid> directory.
void BM_LinuxTopProcesses(benchmark::State& state) {
  hardware::LinuxProvider provider;
  for (auto _ : state) benchmark::DoNotOptimize(provider.TopProcesses(5));
  const auto processes = static_cast<double>(ProcessDirCount());
  state.counters["processes"] = processes;
  state.counters["per_process"] = benchmark::Counter(
      processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LinuxTopProcesses);

// The DRM client scan of every process, as VRAMProcesses runs it when a card
// with video memory of its own is present (this machine may have none): each
// process's fd links, and the fdinfo of those naming /dev/dri/.
void BM_LinuxDrmClientScan(benchmark::State& state) {
  const std::vector<hardware::DrmDevice> cards{{.card = "card0",
                                                .driver = "amdgpu",
                                                .slot = "0000:03:00.0",
                                                .name = {},
                                                .vramTotal = 16ull << 30}};
  for (auto _ : state) benchmark::DoNotOptimize(hardware::ScanDrmClients("/proc", cards));
  const auto processes = static_cast<double>(ProcessDirCount());
  state.counters["processes"] = processes;
  state.counters["per_process"] = benchmark::Counter(
      processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LinuxDrmClientScan);

// One check's snapshot on this machine, as the service takes it each interval
// (no GPU tool here): arg 0 with suggestions disabled, arg 1 with them, which
// ranks every process when the machine is under pressure.
void BM_LinuxCollectSnapshot(benchmark::State& state) {
  hardware::LinuxProvider provider;
  monitor::Settings settings;
  settings.interval = std::chrono::seconds(1);
  settings.noSuggest = state.range(0) == 0;
  const auto servers = inference::NewModelProbe(settings.measuring.mode);
  monitor::Monitor engine(provider, *servers, settings);
  (void)engine.CollectSnapshot();
  std::int64_t ranked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    state.ResumeTiming();
    const auto stats = engine.CollectSnapshot();
    if (stats.Status != models::Status::OK && state.range(0) != 0) ++ranked;
  }
  state.counters["ranked"] = static_cast<double>(ranked);
}
BENCHMARK(BM_LinuxCollectSnapshot)->Arg(0)->Arg(1)->Iterations(100);

}  // namespace
