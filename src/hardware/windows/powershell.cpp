/*
 * Builds the PowerShell command that lists processes, and parses the text of process, CPU load and
 * thermal zone queries. The process list is read through its header: findProcessColumns locates
 * the columns and parseProcessLine applies them to each data line, dropping those it cannot read.
 * Thermal readings go from parseWMITenthsKelvin to hottestZoneCelsius, whose result
 * thermalZoneSensor can wrap. Nothing here starts a process itself.
 */
#include "hardware/windows/powershell.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace kessnar::hardware {

using base::Error;
using base::fail;
using base::Result;

namespace {

constexpr std::string_view quotesAndSpaces = "\" ";

// A column stays -1 until the header names it, so last() is a sufficient bound only once
// complete() holds.
struct ProcessColumns {
  int idCol = -1;
  int nameCol = -1;
  int wsCol = -1;

  bool complete() const { return idCol >= 0 && nameCol >= 0 && wsCol >= 0; }
  int last() const { return std::max({idCol, nameCol, wsCol}); }
};

ProcessColumns findProcessColumns(std::string_view header) {
  ProcessColumns columns;
  const auto fields = base::Split(base::TrimSpace(header), ',');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = base::TrimChars(fields[i], quotesAndSpaces);
    const int column = static_cast<int>(i);
    if (name == "Id") columns.idCol = column;
    if (name == "ProcessName") columns.nameCol = column;
    if (name == "WorkingSet64") columns.wsCol = column;
  }
  return columns;
}

// Expects complete columns, as field() indexes without a check of its own. A line too short for
// the last needed column, or with a PID or size that is no number, gives nothing instead of an
// error.
std::optional<models::Process> parseProcessLine(std::string_view line,
                                                const ProcessColumns& columns) {
  const auto fields = base::Split(line, ',');
  if (static_cast<std::size_t>(columns.last()) >= fields.size()) return std::nullopt;
  const auto field = [&](int column) {
    return base::TrimChars(fields[static_cast<std::size_t>(column)], quotesAndSpaces);
  };
  const auto pid = base::ParseInt(field(columns.idCol));
  if (!pid) return std::nullopt;
  const auto workingSet = base::ParseFiniteFloat(field(columns.wsCol));
  if (!workingSet) return std::nullopt;
  return models::Process{.PID = *pid,
                         .Name = std::string(field(columns.nameCol)),
                         .VRAMMB = -1,
                         .RAMMB = *workingSet / models::bytesPerMB,
                         .SwapMB = 0};
}

}  // namespace

// A header without data lines is an error, but a list whose data lines are all unreadable comes
// back empty.
Result<std::vector<models::Process>> parsePowershellProcessCSV(std::string_view csv) {
  const auto lines = base::Split(base::TrimSpace(csv), '\n');
  if (lines.size() < 2) return fail("Get-Process: sortie vide");
  const ProcessColumns columns = findProcessColumns(lines[0]);
  if (!columns.complete()) return fail("Get-Process: en-tête inattendu: " + base::Quote(lines[0]));

  std::vector<models::Process> processes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // PowerShell ends its lines with CR LF; trimmed like the header, or the
    // carriage return would stick to the last column's number.
    const std::string_view line = base::TrimSpace(lines[i]);
    if (line.empty()) continue;
    if (auto process = parseProcessLine(line, columns)) processes.push_back(std::move(*process));
  }
  return processes;
}

// Sorting comes before the cut to n, so the largest working sets are kept. Without
// -NoTypeInformation, Windows PowerShell prints a type line first, where the parser expects the
// header.
std::string processListScript(std::int64_t n) {
  return "Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First " +
         std::to_string(n) + " Id,ProcessName,WorkingSet64 | ConvertTo-Csv -NoTypeInformation";
}

// The load is a percentage carried in the memory fields with a total of 100, so UsedMB and
// Percentage are equal; a reading of 104 becomes 100.
Result<models::Resource> parseCPULoad(std::string_view out) {
  const auto parsed = base::ParseFiniteFloat(base::TrimSpace(out));
  if (!parsed) return fail(Error::Wrap("PowerShell CPU: valeur invalide: ", parsed.error()));
  double load = *parsed;
  if (load > 100) load = 100;
  if (load < 0) load = 0;
  return models::Resource{.UsedMB = load, .TotalMB = 100, .Percentage = load};
}

Result<double> parseWMITenthsKelvin(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("WMI thermal zone: sortie vide");
  std::vector<double> readings;
  for (const std::string_view line : base::Split(text, '\n')) {
    if (const auto tenths = base::ParseFiniteFloat(base::TrimSpace(line)))
      readings.push_back(*tenths);
  }
  return hottestZoneCelsius(readings);
}

std::vector<models::TempSensor> thermalZoneSensor(double celsius) {
  models::TempSensor cpu;
  cpu.Name = "CPU";
  cpu.Label = "WMI thermal zone";
  cpu.TempC = celsius;
  return {std::move(cpu)};
}

// Starting at -1 makes an empty span, or one without a positive reading, end in the error.
Result<double> hottestZoneCelsius(std::span<const double> tenthsKelvin) {
  double worst = -1;
  for (const double tenths : tenthsKelvin) {
    if (!(tenths > 0)) continue;
    // Readings of 3010 and 3232 give 27.85 and 50.05 °C, so 50.05 is kept.
    const double celsius = tenths / 10 - 273.15;
    if (celsius > worst) worst = celsius;
  }
  // Zones below 0 °C are never reported: worst then stays between -1 and 0.
  if (worst < 0) return fail("WMI thermal zone: aucune valeur exploitable");
  return worst;
}

}  // namespace kessnar::hardware
