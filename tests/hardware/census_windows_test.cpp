#include <windows.h>

#include <cstdint>

#include "census.hpp"
#include "platform/process.hpp"

namespace kessnar::hardware::census {

// Every handle value that names an open handle. GetProcessHandleCount would
// do, but Wine answers 0; handle values are small multiples of 4 there and on
// Windows alike.
std::size_t OpenHandles() {
  std::size_t count = 0;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    count += ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return count;
}

bool Running(std::int64_t pid) { return platform::ProcessExists(pid); }

std::string_view AbortCause() { return "exit status 3"; }

}  // namespace kessnar::hardware::census
