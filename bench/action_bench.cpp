// Suggestions on a machine with many processes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "action/action.hpp"

namespace {

using namespace kessnar;

constexpr int ramProcessCount = 1000;
constexpr int vramProcessCount = 64;

// Names mixing protected system processes with user programs, in no order.
std::vector<models::Process> Processes(int count, bool vram) {
  static const char* const names[] = {"chrome",  "systemd", "code", "kworker/3:1", "blender",
                                      "firefox", "python3", "Xorg", "node",        "java"};
  std::vector<models::Process> procs;
  for (int i = 0; i < count; ++i) {
    const double mb = static_cast<double>((i * 7919) % 65536);
    procs.push_back({.PID = 100 + i,
                     .Name = std::string(names[i % 10]) + "_" + std::to_string(i),
                     .VRAMMB = vram ? mb : -1,
                     .RAMMB = vram ? -1 : mb,
                     .SwapMB = 0});
  }
  return procs;
}

void BM_Suggest(benchmark::State& state) {
  const auto vram = Processes(vramProcessCount, true);
  const auto ram = Processes(ramProcessCount, false);
  const action::Generator generator = action::NewGenerator(5);
  for (auto _ : state) {
    // Suggest sorts its inputs; every round starts from the same disorder.
    state.PauseTiming();
    auto vramCopy = vram;
    auto ramCopy = ram;
    state.ResumeTiming();
    benchmark::DoNotOptimize(generator.Suggest(models::Status::Critical, vramCopy, ramCopy));
  }
  state.counters["processes"] = ramProcessCount + vramProcessCount;
}
BENCHMARK(BM_Suggest);

}  // namespace
