#include <filesystem>
#include <iterator>
#include <string>

#include "census.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::hardware::census {

std::size_t OpenHandles() {
  // The listing's own descriptor is counted each time alike.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

bool Running(std::int64_t pid) {
  const auto stat = procfs::ReadStat("/proc", pid);
  return stat && stat->state != 'Z';
}

std::string_view AbortCause() { return "signal: aborted"; }

}  // namespace kessnar::hardware::census
