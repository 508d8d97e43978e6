#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// nvidia-smi "name, temperature.gpu" lines: one "GPU" sensor per usable line.
base::Result<std::vector<models::TempSensor>> parseNvidiaTempCSV(std::string_view out);

// MSAcpi_ThermalZoneTemperature readings, one per line in tenths of a kelvin:
// the hottest zone in °C.
base::Result<double> parseWMITenthsKelvin(std::string_view out);

// The hottest of MSAcpi_ThermalZoneTemperature readings (tenths of a kelvin)
// in °C; zero or negative readings and zones below 0 °C do not count.
base::Result<double> hottestZoneCelsius(std::span<const double> tenthsKelvin);

// The one "CPU" sensor the thermal zones give, whichever source read them.
std::vector<models::TempSensor> thermalZoneSensor(double celsius);

}  // namespace kessnar::hardware
