#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace kessnar::platform {

namespace {

// The value of a "Name:   1234 kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> MeminfoBytes(std::string_view meminfo, std::string_view name) {
  for (std::string_view line : base::Split(meminfo, '\n')) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != name) continue;
    std::string_view value = base::TrimSpace(line.substr(colon + 1));
    if (value.ends_with("kB")) value = base::TrimSpace(value.substr(0, value.size() - 2));
    auto number = base::ParseInt(value);
    if (!number || *number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*number) * 1024;
  }
  return std::nullopt;
}

}  // namespace

Status GlobalMemoryStatusEx(MemoryStatusEx& status) {
  auto meminfo = ReadFile("/proc/meminfo");
  if (!meminfo) return base::fail(meminfo.error());
  const auto total = MeminfoBytes(*meminfo, "MemTotal");
  const auto available = MeminfoBytes(*meminfo, "MemAvailable");
  if (!total || !available || *total == 0) {
    return base::fail("/proc/meminfo: no MemTotal or MemAvailable");
  }
  const std::uint64_t used = *total - std::min(*available, *total);
  status = MemoryStatusEx{};
  status.Length = sizeof(MemoryStatusEx);
  status.MemoryLoad = static_cast<std::uint32_t>((used * 100 + *total / 2) / *total);
  status.TotalPhys = *total;
  status.AvailPhys = *available;
  status.TotalPageFile = MeminfoBytes(*meminfo, "SwapTotal").value_or(0);
  status.AvailPageFile = MeminfoBytes(*meminfo, "SwapFree").value_or(0);
  return {};
}

}  // namespace kessnar::platform
