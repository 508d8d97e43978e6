#pragma once

// What the PowerShell queries print, read into records, and the thermal zone
// rule that the native WMI source shares with them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// Get-Process | ConvertTo-Csv output with the columns Id, ProcessName and
// WorkingSet64 in any order; bad data lines are skipped.
base::Result<std::vector<models::Process>> parsePowershellProcessCSV(std::string_view csv);

// The PowerShell script listing the n processes with the largest working sets.
std::string processListScript(std::int64_t n);

// The CPU query's output (the mean load, in percent) as a Resource clamped to 0..100.
base::Result<models::Resource> parseCPULoad(std::string_view out);

// MSAcpi_ThermalZoneTemperature readings, one per line in tenths of a kelvin:
// the hottest zone in °C.
base::Result<double> parseWMITenthsKelvin(std::string_view out);

// The hottest of MSAcpi_ThermalZoneTemperature readings (tenths of a kelvin)
// in °C; zero or negative readings and zones below 0 °C do not count.
base::Result<double> hottestZoneCelsius(std::span<const double> tenthsKelvin);

// The one "CPU" sensor the thermal zones give, whichever source read them.
std::vector<models::TempSensor> thermalZoneSensor(double celsius);

}  // namespace kessnar::hardware
