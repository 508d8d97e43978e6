#pragma once

#include <chrono>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

struct ThermalZoneReadings {
  // CurrentTemperature of every MSAcpi_ThermalZoneTemperature instance (WMI,
  // namespace root\WMI), in tenths of a kelvin as WMI gives it, in WMI's order.
  base::Result<std::vector<double>> tenthsKelvin;
  // After a failure: whether asking again may answer (the query outlived its
  // limit, WMI was busy or stopped). Otherwise WMI cannot give these zones to
  // this process (COM, the namespace or the class absent, access refused).
  bool mayAnswerLater = false;
};

// WMI can hang: past `timeout` (zero: no limit) the query is abandoned with
// "délai dépassé", and until it ends by itself every call fails at once.
// Elsewhere: not supported.
ThermalZoneReadings ThermalZoneTemperatures(std::chrono::milliseconds timeout);

}  // namespace kessnar::platform
