#include <utility>

#include "base/clock.hpp"
#include "platform/common.hpp"
#include "platform/files.hpp"

namespace kessnar::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    File dropped(std::exchange(handle_, std::exchange(other.handle_, -1)));
  }
  return *this;
}

base::Error TimeoutError(std::chrono::milliseconds timeout) {
  return base::Error("délai dépassé (" + base::DurationText(timeout) + ")");
}

}  // namespace kessnar::platform
