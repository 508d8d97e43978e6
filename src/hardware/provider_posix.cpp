#include <memory>

#include "hardware/linux_provider.hpp"
#include "hardware/provider.hpp"

namespace kessnar::hardware {

std::unique_ptr<HardwareProvider> New() { return std::make_unique<LinuxProvider>(); }

}  // namespace kessnar::hardware
