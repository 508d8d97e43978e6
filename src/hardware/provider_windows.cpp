#include <memory>

#include "hardware/provider.hpp"
#include "hardware/windows_provider.hpp"

namespace kessnar::hardware {

std::unique_ptr<HardwareProvider> New(const ProviderOptions& /*options*/) {
  return std::make_unique<WindowsProvider>();
}

}  // namespace kessnar::hardware
