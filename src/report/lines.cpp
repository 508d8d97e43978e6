/*
 * Formats the monitoring loop's summary and alert texts from values handed in, without reading the
 * clock or keeping state. SummaryLine and AlertLine add the line end; the other functions return
 * fragments.
 */
#include "report/lines.hpp"

#include "base/text.hpp"
#include "status/rules.hpp"

namespace kessnar::report {

namespace {

std::string Word(models::Status status) { return std::string(status::Word(status)); }

}  // namespace

std::string SummaryLine(const models::SystemStats& stats, const base::LocalTime& at) {
  return "[MONITOR] " + base::TimeOfDayText(at) + " | Statut: " + Word(stats.Status) +
         " | RAM: " + MemoryText(stats.Memory) + " | VRAM: " + MemoryText(stats.VideoMemory) +
         " | Swap: " + MemoryText(stats.Swap) + " | CPU: " + CPUText(stats.CPU) +
         TemperaturesText(stats.Temps) + "\n";
}

std::string AlertLine(const base::LocalTime& at, std::string_view text) {
  return "[ALERTE] " + base::DateTimeText(at) + " " + std::string(text) + "\n";
}

std::string InitialStatusText(models::Status status) { return "Statut initial: " + Word(status); }

// Does not compare the two levels; the caller decides whether there was a change.
std::string StatusChangeText(models::Status before, models::Status now) {
  return "Changement de statut: " + Word(before) + " -> " + Word(now);
}

std::string VRAMAvailabilityText(bool available) {
  return available ? "VRAM disponible" : "VRAM indisponible";
}

std::string MemoryText(const std::optional<models::Resource>& r) {
  // A TotalMB that is not above 0 (NaN included) was not measured.
  if (!r || !(r->TotalMB > 0)) return "N/A";
  // For 1234 MB of 16000 the percentage printed is the stored one, not one worked out here.
  return base::Fixed(r->UsedMB, 0) + "/" + base::Fixed(r->TotalMB, 0) + " MB (" +
         base::Fixed(r->Percentage, 1) + "%)";
}

std::string CPUText(const models::Resource& r) {
  // The total is not printed but tells whether the CPU was measured, so a real 0 % reads "0.0%"
  // and not "N/A".
  if (!(r.TotalMB > 0)) return "N/A";
  return base::Fixed(r.Percentage, 1) + "%";
}

std::string TemperaturesText(const std::vector<models::TempSensor>& temps) {
  // Without this return, a bare " | Temps:" would end the line.
  if (temps.empty()) return "";
  std::string text = " | Temps:";
  for (const models::TempSensor& sensor : temps) {
    text += " " + sensor.Name + " " + base::Fixed(sensor.TempC, 0) + "°C";
  }
  return text;
}

}  // namespace kessnar::report
