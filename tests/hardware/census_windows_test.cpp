#include <windows.h>

#include "census.hpp"
#include "platform/process.hpp"

namespace kessnar::hardware::census {

std::size_t OpenHandles() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

bool Running(std::int64_t pid) { return platform::ProcessExists(pid); }

std::string_view AbortCause() { return "exit status 3"; }

}  // namespace kessnar::hardware::census
