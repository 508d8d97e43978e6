// The models probe of a query when no Ollama server runs: the usual case,
// paid at every check, so it must cost next to nothing.
#include <benchmark/benchmark.h>

#include "inference/ollama.hpp"
#include "platform/environment.hpp"
#include "platform/socket.hpp"

namespace {

using namespace kessnar;

// Nothing listens on port 1 (tcpmux) of the loopback; root alone could.
constexpr const char* closedAddress = "127.0.0.1:1";

void BM_OllamaProbeRefused(benchmark::State& state) {
  (void)platform::SetEnv("OLLAMA_HOST", closedAddress);
  const auto first = inference::ListOllamaModels();
  if (first || first.error().message().find(platform::connectionRefused) == std::string::npos) {
    state.SkipWithError("port 1 of the loopback is not refused here");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(inference::ListOllamaModels());
  (void)platform::SetEnv("OLLAMA_HOST", std::nullopt);
}
BENCHMARK(BM_OllamaProbeRefused)->Unit(benchmark::kMicrosecond);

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
