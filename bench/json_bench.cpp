// The JSON form of a full snapshot, as --query --json builds and writes it.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"
#include "models/stats.hpp"
#include "report/json.hpp"

namespace {

using namespace kessnar;

// Fills each list with a fixed number of rows: 8 GPUs, 10 sensors and 8 suggestions. Nothing
// depends on the clock or the machine, so each run serialises the same data.
models::SystemStats FullSnapshot() {
  models::SystemStats stats;
  stats.Timestamp = base::WallTime(std::chrono::nanoseconds(1'781'654'227'123'456'789));
  stats.Status = models::Status::Critical;
  stats.Memory = {58982.4, 65536, 90};
  // Same figures as the last GPU built below: 3 + 10000 * 7 = 70003 of 81559 MB, the fullest of
  // the eight.
  stats.VideoMemory = {70003, 81559, 85.83112103875722};
  stats.CPU = {42.7, 100, 42.7};
  stats.Swap = models::Resource{512, 8192, 6.25};
  for (int i = 0; i < 8; ++i) {
    const double used = 3 + 10000.0 * i;
    stats.GPUs.push_back({i, used, 81559, used / 81559 * 100});
    stats.Temps.push_back({"GPU", "NVIDIA RTX A6000", 40.0 + i, models::Status::OK, 70, 85});
  }
  stats.Temps.push_back({"CPU", "k10temp Tctl", 58.5, models::Status::OK, 75, 90});
  stats.Temps.push_back({"NVMe", "Samsung SSD 990 PRO 2TB", 41.85, models::Status::OK, 60, 70});
  for (int i = 0; i < 8; ++i) {
    // Three rows are "vram" and five "ram". Dividing by i + 1 mixes whole sizes such as 9216 with
    // long fractions such as 18432 / 7.
    stats.Suggestions.push_back({1000 + i, "worker_" + std::to_string(i) + ".exe",
                                 i < 3 ? "vram" : "ram", 18432.0 / (i + 1),
                                 "consommateur de VRAM (pression GPU)", "terminer"});
  }
  return stats;
}

void BM_JsonWriteSnapshot(benchmark::State& state) {
  const models::SystemStats stats = FullSnapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto document = base::json::Write(report::ToJson(stats));
    // Summed over all rounds, because SetBytesProcessed takes the total for the run and not the
    // size of one document.
    bytes += document->size();
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_JsonWriteSnapshot);

}  // namespace
