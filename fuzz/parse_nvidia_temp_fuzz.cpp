// parseNvidiaTempCSV: any output; success means at least one "GPU" sensor.
#include "fuzz_input.hpp"
#include "hardware/nvidia/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sensors = kessnar::hardware::parseNvidiaTempCSV(kessnar::fuzz::AsText(data, size));
  if (!sensors) return 0;
  kessnar::fuzz::Require(!sensors->empty());
  for (const auto& sensor : *sensors) kessnar::fuzz::Require(sensor.Name == "GPU");
  return 0;
}
