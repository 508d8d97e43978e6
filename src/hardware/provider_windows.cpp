/*
 * Builds the Windows provider from the mode alone; the procfs and sysfs options are ignored, in
 * line with HostRootsSupported.
 */
#include <memory>

#include "hardware/provider.hpp"
#include "hardware/windows/windows_provider.hpp"

namespace kessnar::hardware {

bool HostRootsSupported() { return false; }

std::unique_ptr<HardwareProvider> New(const ProviderOptions& options) {
  auto provider = std::make_unique<WindowsProvider>(defaultToolTimeout, options.mode);
  provider->StartCPUWindow();
  return provider;
}

}  // namespace kessnar::hardware
