#include <memory>

#include "hardware/linux_provider.hpp"
#include "hardware/provider.hpp"

namespace kessnar::hardware {

std::unique_ptr<HardwareProvider> New(const ProviderOptions& /*options*/) {
  auto provider = std::make_unique<LinuxProvider>();
  provider->StartCPUWindow();
  return provider;
}

}  // namespace kessnar::hardware
