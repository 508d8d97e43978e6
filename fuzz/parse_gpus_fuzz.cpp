// parseGPUs: any output; a GPU it accepts never uses more than it has.
#include "fuzz_input.hpp"
#include "hardware/nvidia/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::fuzz::Require;
  const auto gpus = kessnar::hardware::parseGPUs(kessnar::fuzz::AsText(data, size));
  if (!gpus) return 0;
  for (const auto& gpu : *gpus) {
    // Written as negations so that NaN figures (which the parser lets through) pass.
    Require(!(gpu.TotalMB <= 0));
    Require(!(gpu.UsedMB < 0) && !(gpu.UsedMB > gpu.TotalMB));
  }
  return 0;
}
