/*
 * Finds the processes that have an NVIDIA per-GPU device file open by reading the targets of their
 * descriptor links, with NvidiaDeviceMinor picking the numbered files out of everything the prefix
 * matches.
 */
#include "hardware/nvidia/device_files.hpp"

#include <algorithm>
#include <limits>

#include "platform/files.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::hardware {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view deviceFilePrefix = "/dev/nvidia";

}  // namespace

std::optional<std::uint32_t> NvidiaDeviceMinor(std::string_view target) {
  if (!target.starts_with(deviceFilePrefix)) return std::nullopt;
  // "/dev/nvidia3" leaves "3", while "/dev/nvidiactl" leaves "ctl", which is no number.
  const auto number = procfs::ParseUnsigned(target.substr(deviceFilePrefix.size()));
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::vector<DeviceFileHolding> ScanNvidiaDeviceFiles(const fs::path& proc) {
  std::vector<DeviceFileHolding> holdings;
  std::vector<std::int64_t> pids = procfs::ListPids(proc);
  std::ranges::sort(pids);
  for (const std::int64_t pid : pids) {
    const fs::path processDir = proc / std::to_string(pid);
    const auto links = platform::ReadDirLinks((processDir / "fd").string(), deviceFilePrefix);
    if (!links) continue;
    std::vector<std::uint32_t> minors;
    for (const platform::DirLink& link : *links) {
      const auto minor = NvidiaDeviceMinor(link.target);
      // Several descriptors on one device count once: links to nvidia0, nvidia0 and nvidia1 give 0
      // and 1.
      if (minor && std::ranges::find(minors, *minor) == minors.end()) minors.push_back(*minor);
    }
    if (minors.empty()) continue;
    std::ranges::sort(minors);
    // Looked up once per process, and only for one that holds a device.
    const std::string name = procfs::CommandName(proc, pid).value_or("");
    for (const std::uint32_t minor : minors) holdings.push_back({pid, name, minor});
  }
  return holdings;
}

}  // namespace kessnar::hardware
