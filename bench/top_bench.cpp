// One frame of the live view: its layout and its write (to /dev/null), beside
// the check that feeds it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "fixed_provider.hpp"
#include "monitor/monitor.hpp"
#include "top/session.hpp"

namespace {

using namespace kessnar;

// Args: columns, rows, colour.
void BM_TopFrame(benchmark::State& state) {
  bench::FixedProvider provider;
  monitor::Settings settings;
  settings.swap = true;
  monitor::Monitor engine(provider, provider, settings);
  top::Session session({});
  session.Update(engine.CollectSnapshot(), *provider.TopProcesses(10), "12:34:56");
  const top::Style style{.color = state.range(2) != 0, .utf8 = true};
  const top::Size size{.columns = static_cast<int>(state.range(0)),
                       .rows = static_cast<int>(state.range(1))};
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    const std::string frame = session.Frame(style, size);
    benchmark::DoNotOptimize(::write(sink, frame.data(), frame.size()));
  }
  ::close(sink);
}
BENCHMARK(BM_TopFrame)->Args({80, 24, 1})->Args({200, 60, 1})->Args({200, 60, 0});

}  // namespace
