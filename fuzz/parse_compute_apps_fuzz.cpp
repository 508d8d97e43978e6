// parseNvidiaComputeApps: any output; processes it keeps measure VRAM only.
#include "fuzz_input.hpp"
#include "hardware/nvidia/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto apps = kessnar::hardware::parseNvidiaComputeApps(kessnar::fuzz::AsText(data, size));
  if (!apps) return 0;
  for (const auto& app : *apps) kessnar::fuzz::Require(app.RAMMB == -1);
  return 0;
}
