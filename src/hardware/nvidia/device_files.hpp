#pragma once

// Processes holding NVIDIA's per-GPU device files, read from /proc under a
// movable root: a process with such a descriptor may hold memory of that GPU
// that the driver's lists do not show. Plain file reading, so it builds on
// every target; only Linux has such trees.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessnar::hardware {

// N of a link target "/dev/nvidiaN"; nothing for the other NVIDIA files
// (nvidiactl, nvidia-uvm, nvidia-caps/...) and anything else.
std::optional<std::uint32_t> NvidiaDeviceMinor(std::string_view target);

// One process holding /dev/nvidiaN.
struct DeviceFileHolding {
  std::int64_t pid = 0;
  std::string name;  // named as procfs::CommandName names it; empty when gone meanwhile
  std::uint32_t minor = 0;

  bool operator==(const DeviceFileHolding&) const = default;
};

// Every process of `proc` with a descriptor on a /dev/nvidiaN, by pid then N,
// each pair once: one readlink per descriptor, nothing opened. A process
// whose descriptors cannot be read (ended, another user's) is left out.
std::vector<DeviceFileHolding> ScanNvidiaDeviceFiles(const std::filesystem::path& proc);

}  // namespace kessnar::hardware
