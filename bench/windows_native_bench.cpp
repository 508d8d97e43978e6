// The in-process Windows probes' pure parts on a large workstation's figures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hardware/windows/windows_native.hpp"

namespace {

using namespace kessnar;

// Working sets spread so that ranking has real work: a pseudo-random order
// with some equal sizes.
std::vector<platform::ProcessMemory> Snapshot(int count) {
  std::vector<platform::ProcessMemory> snapshot;
  // The seed is fixed, so each run ranks the same order. It must not be zero: the three xor-shift
  // steps below would then give zero forever.
  std::uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Sizes are whole MiB from 0 to 4095.
    snapshot.push_back({.pid = 4 * i + 4,
                        .imageName = "process_" + std::to_string(i) + ".exe",
                        .workingSetBytes = (state % 4096) * 1048576});
  }
  return snapshot;
}

void BM_topByWorkingSet(benchmark::State& state) {
  const auto snapshot = Snapshot(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hardware::topByWorkingSet(snapshot, 5));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_topByWorkingSet)->Arg(1000);

// 200 processes on two NVIDIA GPUs and an integrated one.
void BM_nvidiaLocalUsageByPID(benchmark::State& state) {
  // The two NVIDIA adapters differ only in their LUID. Each luidLow must match one of the hex
  // strings below, 0xC6A6 with "0x0000C6A6", for the counters to belong to a listed adapter.
  const std::vector<platform::DisplayAdapter> adapters = {
      {.description = "NVIDIA", .vendorId = 0x10DE, .luidHigh = 0, .luidLow = 0xC6A6},
      {.description = "NVIDIA", .vendorId = 0x10DE, .luidHigh = 0, .luidLow = 0xC7B2},
      {.description = "Intel", .vendorId = 0x8086, .luidHigh = 0, .luidLow = 0xD3B1}};
  std::vector<platform::CounterValue> counters;
  for (int pid = 1000; pid < 1200; ++pid) {
    for (const char* luid : {"0x0000C6A6", "0x0000C7B2", "0x0000D3B1"}) {
      // The first entry is "pid_1000_luid_0x00000000_0x0000C6A6_phys_0" with 1000 MiB. 200 PIDs on
      // three adapters make 600 entries.
      counters.push_back(
          {"pid_" + std::to_string(pid) + "_luid_0x00000000_" + luid + "_phys_0", 1048576.0 * pid});
    }
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(hardware::nvidiaLocalUsageByPID(counters, adapters));
  // An item is one counter, not one process: 600 per round.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(counters.size()));
}
BENCHMARK(BM_nvidiaLocalUsageByPID);

}  // namespace
