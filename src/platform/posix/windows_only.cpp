// The Windows measurements have no POSIX counterpart: the Linux provider
// reads /proc and /sys instead. Nor has the Windows service manager: the
// package brings a systemd unit.

#include "platform/gpu_counters.hpp"
#include "platform/listeners.hpp"
#include "platform/process_snapshot.hpp"
#include "platform/service_manager.hpp"
#include "platform/system_times.hpp"
#include "platform/thermal_zones.hpp"

namespace kessnar::platform {

base::Result<SystemTimes> GetSystemTimes() {
  return base::fail("GetSystemTimes non supporté hors Windows");
}

// An error and not an empty list, which would read as a system without processes.
base::Result<std::vector<ProcessMemory>> ProcessSnapshot() {
  return base::fail("instantané des processus Windows non supporté hors Windows");
}

// Returns at once, whatever the timeout. mayAnswerLater is false because the failure is permanent
// here: a later call gives the same result.
ThermalZoneReadings ThermalZoneTemperatures(std::chrono::milliseconds /*timeout*/) {
  return {.tenthsKelvin = base::fail("WMI non supporté hors Windows"), .mayAnswerLater = false};
}

// As with the thermal zones, the error is final, so mayAnswerLater is false.
GPUCounterReadings GPUProcessLocalUsage() {
  return {.values = base::fail("compteurs de performance Windows non supportés hors Windows"),
          .mayAnswerLater = false};
}

// Fails instead of returning an empty list, which would read as no port being listened on.
base::Result<std::vector<TcpListener>> TcpListeners() {
  return base::fail("table TCP Windows non supportée hors Windows");
}

base::Result<std::vector<DisplayAdapter>> DisplayAdapters() {
  return base::fail("DXGI non supporté hors Windows");
}

namespace {

// Shared by noManager and the two event source calls, so that they fail with the same text.
constexpr std::string_view noServiceManager =
    "gestionnaire de services Windows absent hors Windows";

// The Unsupported kind lets a caller tell this from a refusal such as AccessDenied. A bare
// std::unexpected converts to ServiceResult of ServiceChange and of void alike.
std::unexpected<ServiceFault> noManager() {
  return std::unexpected(ServiceFault{.kind = ServiceFault::Kind::Unsupported,
                                      .error = base::Error(std::string(noServiceManager))});
}

}  // namespace

// `warnings` is left as it was: nothing has been registered that it could qualify.
ServiceResult<ServiceChange> InstallService(const ServiceEntry& /*entry*/,
                                            std::vector<std::string>& /*warnings*/) {
  return noManager();
}

// Fails instead of answering ServiceChange::Absent, which would count as a successful removal with
// nothing to do.
ServiceResult<ServiceChange> RemoveService(std::string_view /*name*/,
                                           std::chrono::milliseconds /*stopWait*/) {
  return noManager();
}

// The body in `run` is not called, so a caller that still wants it to run must call it directly.
ServiceResult<void> RunUnderServiceManager(std::string_view /*name*/, const ServiceRun& /*run*/) {
  return noManager();
}

// base::Status carries no ServiceFault kind, so only the text tells the reason.
base::Status RegisterEventLogSource(std::string_view /*source*/,
                                    const std::string& /*messageFile*/) {
  return base::fail(std::string(noServiceManager));
}

base::Status RemoveEventLogSource(std::string_view /*source*/) {
  return base::fail(std::string(noServiceManager));
}

// The event is not recorded anywhere; the returned failure is the only sign of it.
base::Status WriteEvent(std::string_view /*source*/, EventKind /*kind*/, std::uint32_t /*id*/,
                        std::string_view /*text*/) {
  return base::fail("journal des événements Windows absent hors Windows");
}

// No folder is made and no substitute path is offered, so the caller has to choose its own.
base::Result<std::string> ServiceDataFolder(std::string_view /*program*/) {
  return base::fail("%ProgramData% n'existe que sous Windows");
}

}  // namespace kessnar::platform
