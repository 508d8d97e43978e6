/*
 * Asks nvidia-smi for GPU memory, for the processes holding it and for temperatures. Each function
 * runs the tool through runTool, returns a failed run as an error, and hands the text of a
 * successful one to a parser. The parsers read fields by position, so the column order of a query
 * and its parser must change together.
 */
#include "hardware/nvidia/smi.hpp"

#include <string>

#include "hardware/nvidia/parse.hpp"
#include "hardware/runner.hpp"

namespace kessnar::hardware {

using base::Error;
using base::fail;
using base::Result;

namespace {

// The parsers expect data from the first line and bare numbers: a header row or a unit such as MiB
// would make parseGPUs fail.
constexpr std::string_view csvNoHeaderNoUnits = "--format=csv,noheader,nounits";

}  // namespace

Result<std::vector<models::GPU>> nvidiaGPUList(std::string_view tool,
                                               std::chrono::milliseconds timeout) {
  const auto out =
      runTool(tool, {"--query-gpu=index,memory.used,memory.total", std::string(csvNoHeaderNoUnits)},
              timeout);
  if (!out) return fail(Error::Wrap("nvidia-smi indisponible (GPU NVIDIA requis): ", out.error()));
  return parseGPUs(*out);
}

Result<std::vector<models::Process>> nvidiaComputeApps(std::string_view tool,
                                                       std::chrono::milliseconds timeout) {
  const auto out = runTool(
      tool, {"--query-compute-apps=pid,process_name,used_memory", std::string(csvNoHeaderNoUnits)},
      timeout);
  if (!out) return fail(out.error());
  return parseNvidiaComputeApps(*out);
}

Result<std::vector<models::TempSensor>> nvidiaTemps(std::string_view tool,
                                                    std::chrono::milliseconds timeout) {
  const auto out =
      runTool(tool, {"--query-gpu=name,temperature.gpu", std::string(csvNoHeaderNoUnits)}, timeout);
  if (!out) return fail(out.error());
  return parseNvidiaTempCSV(*out);
}

}  // namespace kessnar::hardware
