#pragma once

// The monitoring loop's lines: the summary line of each check and the alerts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "models/stats.hpp"

namespace kessnar::report {

inline constexpr std::string_view EngineStartLine = "Démarrage du moteur de surveillance...\n";

// "[MONITOR] HH:MM:SS | Statut: … | RAM: … | VRAM: … | Swap: … | CPU: …[ | Temps: …]\n"
std::string SummaryLine(const models::SystemStats& stats, const base::LocalTime& at);
// "[ALERTE] YYYY-MM-DD HH:MM:SS text\n"
std::string AlertLine(const base::LocalTime& at, std::string_view text);

// The alert texts: the first status, a change, VRAM appearing or going.
std::string InitialStatusText(models::Status status);
std::string StatusChangeText(models::Status before, models::Status now);
std::string VRAMAvailabilityText(bool available);

// The figures as the lines write them: "1234/16000 MB (7.7%)" or "N/A".
std::string MemoryText(const std::optional<models::Resource>& r);
// "12.5%" or "N/A".
std::string CPUText(const models::Resource& r);
// " | Temps: GPU 54°C CPU 61°C", empty without sensors.
std::string TemperaturesText(const std::vector<models::TempSensor>& temps);

}  // namespace kessnar::report
