#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// GPU memory lines "index, used, total" (MiB); strict: any bad line fails all.
base::Result<std::vector<models::GPU>> parseGPUs(std::string_view out);
// Compute-app lines "pid, process_name, used_memory"; bad lines are skipped.
// A memory of "[N/A]" (WDDM) gives VRAMMB -1: not available.
base::Result<std::vector<models::Process>> parseNvidiaComputeApps(std::string_view out);
// nvidia-smi "name, temperature.gpu" lines: one "GPU" sensor per usable line.
base::Result<std::vector<models::TempSensor>> parseNvidiaTempCSV(std::string_view out);

}  // namespace kessnar::hardware
