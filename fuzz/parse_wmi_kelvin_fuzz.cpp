// parseWMITenthsKelvin: any output; a reading it gives is never below 0 °C.
#include "fuzz_input.hpp"
#include "hardware/windows/powershell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto celsius = kessnar::hardware::parseWMITenthsKelvin(kessnar::fuzz::AsText(data, size));
  if (celsius) kessnar::fuzz::Require(*celsius >= 0);
  return 0;
}
