// parsePowershellProcessCSV: any output; at most one process per data line.
#include <algorithm>

#include "fuzz_input.hpp"
#include "hardware/windows/powershell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view csv = kessnar::fuzz::AsText(data, size);
  const auto processes = kessnar::hardware::parsePowershellProcessCSV(csv);
  if (!processes) return 0;
  const auto lines = static_cast<std::size_t>(std::ranges::count(csv, '\n')) + 1;
  // Strictly fewer, because one line is the header: "h\na" counts two lines and may give one
  // process. Empty text counts as one line and may give none.
  kessnar::fuzz::Require(processes->size() < lines);
  // A negative figure stands for memory that was not measured.
  for (const auto& process : *processes) kessnar::fuzz::Require(process.VRAMMB == -1);
  return 0;
}
