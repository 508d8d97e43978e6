// The Windows measurements have no POSIX counterpart: the Linux provider
// reads /proc and /sys instead.

#include "platform/gpu_counters.hpp"
#include "platform/listeners.hpp"
#include "platform/process_snapshot.hpp"
#include "platform/system_times.hpp"
#include "platform/thermal_zones.hpp"

namespace kessnar::platform {

base::Result<SystemTimes> GetSystemTimes() {
  return base::fail("GetSystemTimes non supporté hors Windows");
}

base::Result<std::vector<ProcessMemory>> ProcessSnapshot() {
  return base::fail("instantané des processus Windows non supporté hors Windows");
}

ThermalZoneReadings ThermalZoneTemperatures(std::chrono::milliseconds /*timeout*/) {
  return {.tenthsKelvin = base::fail("WMI non supporté hors Windows"), .mayAnswerLater = false};
}

GPUCounterReadings GPUProcessLocalUsage() {
  return {.values = base::fail("compteurs de performance Windows non supportés hors Windows"),
          .mayAnswerLater = false};
}

base::Result<std::vector<TcpListener>> TcpListeners() {
  return base::fail("table TCP Windows non supportée hors Windows");
}

base::Result<std::vector<DisplayAdapter>> DisplayAdapters() {
  return base::fail("DXGI non supporté hors Windows");
}

}  // namespace kessnar::platform
