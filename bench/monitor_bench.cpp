// One snapshot with every probe answered at once: the engine's own cost.
#include <benchmark/benchmark.h>

#include "fixed_provider.hpp"
#include "monitor/monitor.hpp"

namespace {

using namespace kessnar;

// Arg 0: an idle machine (no suggestions); arg 1: under pressure (suggestions).
void BM_CollectSnapshot(benchmark::State& state) {
  bench::FixedProvider provider(state.range(0) != 0);
  monitor::Settings settings;
  settings.interval = std::chrono::seconds(2);
  settings.swap = true;
  monitor::Monitor engine(provider, provider, settings);
  for (auto _ : state) benchmark::DoNotOptimize(engine.CollectSnapshot());
}
BENCHMARK(BM_CollectSnapshot)->Arg(0)->Arg(1);

}  // namespace
