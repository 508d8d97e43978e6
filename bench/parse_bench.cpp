// The tool-output parsers on outputs of a well-equipped Windows workstation.
#include <benchmark/benchmark.h>

#include <string>

#include "hardware/nvidia/parse.hpp"
#include "hardware/windows/powershell.hpp"

namespace {

using namespace kessnar::hardware;

constexpr int gpuCount = 8;
constexpr int computeAppCount = 64;
constexpr int processCount = 200;

// nvidia-smi --query-gpu=index,memory.used,memory.total (CR LF on Windows).
std::string GPUOutput() {
  // Used memory climbs from 3 to 70003, below the total in each row; the second row is "1, 10003,
  // 81559".
  std::string out;
  for (int i = 0; i < gpuCount; ++i) {
    out += std::to_string(i) + ", " + std::to_string(3 + 10000 * i) + ", 81559\r\n";
  }
  return out;
}

// The first row is "1000, C:\Program Files\Vendor 0\bin\worker_0.exe, 256". The paths contain
// spaces, so a space alone does not end a field. PIDs rise by 37 and memory by 64 per row.
std::string ComputeAppsOutput() {
  std::string out;
  for (int i = 0; i < computeAppCount; ++i) {
    out += std::to_string(1000 + 37 * i) + ", C:\\Program Files\\Vendor " + std::to_string(i) +
           "\\bin\\worker_" + std::to_string(i) + ".exe, " + std::to_string(256 + 64 * i) + "\r\n";
  }
  return out;
}

std::string TempOutput() {
  std::string out;
  for (int i = 0; i < gpuCount; ++i) out += "NVIDIA RTX A6000, " + std::to_string(40 + i) + "\r\n";
  return out;
}

// Get-Process | ... | ConvertTo-Csv -NoTypeInformation, as PowerShell 5.1 prints it.
std::string ProcessCSV() {
  // The text opens with an empty line, so the header is the second line, and each field is quoted.
  std::string out = "\r\n\"Id\",\"ProcessName\",\"WorkingSet64\"\r\n";
  for (int i = 0; i < processCount; ++i) {
    // Piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on this as one chain.
    out += '"';
    out += std::to_string(4 * i + 100);
    out += "\",\"process_";
    out += std::to_string(i);
    out += "\",\"";
    // Each row is 4 MiB smaller than the one before: 1 GiB at first, 228 MiB at the last of 200.
    // Sizes reach zero at row index 256, which bounds how far processCount can grow.
    out += std::to_string(1073741824LL - 4096LL * 1024 * i);
    out += "\"\r\n";
  }
  return out;
}

// The text is built once before the loop, so only parsing is timed. Rounds times text size gives
// the total bytes behind the reported throughput.
void BM_parseGPUs(benchmark::State& state) {
  const std::string out = GPUOutput();
  for (auto _ : state) benchmark::DoNotOptimize(parseGPUs(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_parseGPUs);

void BM_parseNvidiaComputeApps(benchmark::State& state) {
  const std::string out = ComputeAppsOutput();
  for (auto _ : state) benchmark::DoNotOptimize(parseNvidiaComputeApps(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_parseNvidiaComputeApps);

void BM_parseNvidiaTempCSV(benchmark::State& state) {
  const std::string out = TempOutput();
  for (auto _ : state) benchmark::DoNotOptimize(parseNvidiaTempCSV(out));
}
BENCHMARK(BM_parseNvidiaTempCSV);

void BM_parsePowershellProcessCSV(benchmark::State& state) {
  const std::string csv = ProcessCSV();
  for (auto _ : state) benchmark::DoNotOptimize(parsePowershellProcessCSV(csv));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_parsePowershellProcessCSV);

void BM_parseWMITenthsKelvin(benchmark::State& state) {
  // Four readings, one per line; in tenths of a kelvin, 3010 is 301.0 K, or 27.85 °C.
  const std::string out = "3010\r\n3132\r\n2982\r\n3201\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(parseWMITenthsKelvin(out));
}
BENCHMARK(BM_parseWMITenthsKelvin);

}  // namespace
