/*
 * Builds the Linux provider on the chosen procfs and sysfs roots. StartCPUWindow is called on the
 * concrete type before the pointer becomes a HardwareProvider, which does not declare it.
 */
#include <memory>

#include "hardware/linux/linux_provider.hpp"
#include "hardware/provider.hpp"

namespace kessnar::hardware {

bool HostRootsSupported() { return true; }

std::unique_ptr<HardwareProvider> New(const ProviderOptions& options) {
  auto provider =
      std::make_unique<LinuxProvider>(HostRoots(options.procfs, options.sysfs), defaultToolTimeout,
                                      platform::PageSize(), LinuxProvider::Sleeper{}, options.mode);
  provider->StartCPUWindow();
  return provider;
}

}  // namespace kessnar::hardware
