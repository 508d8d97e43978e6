// The models probe of a check when no inference server runs: the usual case,
// paid at every check, so it must cost next to nothing.
#include <benchmark/benchmark.h>

#include <chrono>

#include "inference/model_probe.hpp"
#include "inference/ollama.hpp"

namespace {

using namespace kessnar;

// Nothing listens on port 1 (tcpmux) of the loopback; root alone could.
const http::Endpoint closedPort{.host = "127.0.0.1", .port = 1};

// The four addresses of the default list, each refused.
void BM_ModelProbeNothingListening(benchmark::State& state) {
  const auto first = inference::AskServer(
      closedPort, std::nullopt, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  if (first || !first.error().refused) {
    state.SkipWithError("port 1 of the loopback is not refused here");
    return;
  }
  inference::ServerProbeOptions options;
  options.servers.assign(4, inference::ServerAddress{.endpoint = closedPort});
  const auto probe = inference::NewModelProbe(std::move(options));
  for (auto _ : state) benchmark::DoNotOptimize(probe->GetActiveModels());
}
BENCHMARK(BM_ModelProbeNothingListening)->Unit(benchmark::kMicrosecond);

void BM_ParseOllamaModels(benchmark::State& state) {
  // Two models as /api/ps lists them.
  const std::string model =
      R"({"name":"qwen2.5:14b","model":"qwen2.5:14b","size":9663676416,"digest":"365c0bd3c000)"
      R"(a25d28ddbf732fe1c6add414de7275464c4e4d1c3b5fcb5d8ad1","details":{"parent_model":"",)"
      R"("format":"gguf","family":"qwen2","families":["qwen2"],"parameter_size":"14.8B",)"
      R"("quantization_level":"Q4_K_M"},"expires_at":"2026-12-17T08:04:11.183245301+01:00",)"
      R"("size_vram":5315022029})";
  const std::string reply = R"({"models":[)" + model + "," + model + "]}";
  for (auto _ : state) benchmark::DoNotOptimize(inference::ParseOllamaModels(reply));
}
BENCHMARK(BM_ParseOllamaModels)->Unit(benchmark::kMicrosecond);

}  // namespace
