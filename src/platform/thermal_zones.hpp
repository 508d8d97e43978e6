#pragma once

#include <chrono>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

// CurrentTemperature of every MSAcpi_ThermalZoneTemperature instance (WMI,
// namespace root\WMI), in tenths of a kelvin as WMI gives it, in WMI's order.
// WMI can hang: past `timeout` (zero: no limit) the query is abandoned with
// "délai dépassé", and until it ends by itself every call fails at once.
// Elsewhere: not supported.
base::Result<std::vector<double>> ThermalZoneTemperatures(std::chrono::milliseconds timeout);

}  // namespace kessnar::platform
