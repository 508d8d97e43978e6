#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::monitor {

// Every status word returned here is one of models::StatusOK, StatusWarning
// and StatusCritical (worse returns one of its arguments).

struct Thresholds {
  double warn = 0;
  double crit = 0;
};

// The percentages at which each resource rates WARNING and CRITICAL.
inline constexpr Thresholds RAMThresholds{80, 92};
inline constexpr Thresholds VRAMThresholds{75, 85};
inline constexpr Thresholds CPUThresholds{80, 100};
inline constexpr Thresholds SwapThresholds{50, 80};
// The share of an offloaded model outside VRAM that rates CRITICAL.
inline constexpr double OffloadCritPct = 30;

// Temperature thresholds in °C of a sensor family ("CPU", "GPU", "NVMe",
// compared exactly); 0 and 0 for any other family.
Thresholds TempThresholds(std::string_view family);

// The overall status of a snapshot; an absent resource counts as OK.
std::string_view computeStatus(const std::optional<models::Resource>& ram,
                               const std::optional<models::Resource>& vram,
                               const std::optional<models::Resource>& cpu,
                               const std::optional<models::Resource>& swap,
                               const std::vector<models::ActiveModel>& models);

std::string_view resourceStatus(const std::optional<models::Resource>& r, double warnPct,
                                double critPct);

// The more severe of two status words; `a` on equal rank.
std::string_view worse(std::string_view a, std::string_view b);

// CRITICAL when an offloaded model has 30 % or more outside VRAM.
std::string_view offloadStatus(const std::vector<models::ActiveModel>& models);

// What set the status of a snapshot, one French text per figure at the
// snapshot's level ("Statut CRITICAL : VRAM 91.6 % (seuil 85)"), then each
// sensor above its own threshold, which the overall status does not take in.
std::vector<std::string> statusReasons(const models::SystemStats& stats);

// A family without thresholds (both 0) rates OK whatever the temperature.
std::string_view tempStatus(double t, double warnC, double critC);

}  // namespace kessnar::monitor
