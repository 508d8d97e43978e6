/*
 * Turns temperature readings into sensors: each usable nvidia-smi line gives a GPU sensor, while
 * thermal zone readings are reduced to the hottest one, which thermalZoneSensor wraps as the CPU
 * sensor. Unusable readings are skipped, and an error is returned only when none is left.
 */
#include "hardware/temps.hpp"

#include <string>
#include <utility>

#include "base/text.hpp"
#include "hardware/parse.hpp"

namespace kessnar::hardware {

using base::fail;
using base::Result;

namespace {

bool isNotAvailable(std::string_view value) { return base::EqualFoldASCII(value, "n/a"); }

}  // namespace

Result<std::vector<models::TempSensor>> parseNvidiaTempCSV(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("nvidia-smi temperature: sortie vide");
  std::vector<models::TempSensor> sensors;
  LineReader reader(text);
  while (const auto raw = reader.Next()) {
    const std::string_view line = base::TrimSpace(*raw);
    if (line.empty()) continue;
    const auto fields = base::Split(line, ',');
    if (fields.size() < 2) continue;
    // Taking the last field means a comma inside the GPU name cannot shift the temperature; the
    // label then keeps just the part before that comma.
    const std::string_view value = base::TrimSpace(fields.back());
    if (isNotAvailable(value)) continue;
    const auto celsius = base::ParseFiniteFloat(value);
    if (!celsius) continue;
    models::TempSensor sensor;
    sensor.Name = "GPU";
    sensor.Label = std::string(base::TrimSpace(fields.front()));
    sensor.TempC = *celsius;
    sensors.push_back(std::move(sensor));
  }
  if (sensors.empty()) return fail("nvidia-smi temperature: aucune valeur exploitable");
  return sensors;
}

// Lines that are not numbers are ignored; if none is left, hottestZoneCelsius gets an empty span
// and reports the error.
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

Result<double> hottestZoneCelsius(std::span<const double> tenthsKelvin) {
  double worst = -1;
  for (const double tenths : tenthsKelvin) {
    // Written as a negated test so that NaN is skipped as well.
    if (!(tenths > 0)) continue;
    // 3232 tenths are 323.2 K, which gives 50.05 °C.
    const double celsius = tenths / 10 - 273.15;
    if (celsius > worst) worst = celsius;
  }
  // Zones below 0 °C are never reported: worst then stays between -1 and 0.
  if (worst < 0) return fail("WMI thermal zone: aucune valeur exploitable");
  return worst;
}

}  // namespace kessnar::hardware
