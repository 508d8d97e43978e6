#pragma once

// The live view's table: one row per process that holds GPU memory or is
// among the largest in RAM.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::top {

struct HolderRow {
  std::int64_t pid = 0;
  std::string name;       // as the machine gives it, not yet escaped
  std::string container;  // its name, else "runtime:id"; empty outside a container
  std::vector<std::pair<std::int64_t, std::optional<double>>> vram{};  // GPU index, MB
  std::optional<double> ramMB{};
  std::string source{};
  bool suggested = false;  // named by the corrective suggestions

  // The VRAM of every GPU, the unknown figures left out.
  double vramMB() const;
};

enum class SortKey : std::uint8_t { VRAM, RAM, PID, Name };

SortKey NextSort(SortKey key);
// "VRAM", "RAM", "PID", "nom".
std::string_view SortName(SortKey key);

// The holders of `stats`, the processes of `topRAM` and the suggested
// processes, one row per PID, sorted by `key`.
std::vector<HolderRow> HolderRows(const models::SystemStats& stats,
                                  const std::vector<models::Process>& topRAM, SortKey key);

}  // namespace kessnar::top
