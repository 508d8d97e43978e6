#include "hardware/probe.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kessnar::hardware {

namespace {

// The words of the command line, read and written back from this one list.
constexpr std::array<std::pair<ProbeMode, std::string_view>, 3> modeNames{{
    {ProbeMode::Auto, "auto"},
    {ProbeMode::Native, "native"},
    {ProbeMode::Tools, "tools"},
}};

}  // namespace

std::optional<ProbeMode> ParseProbeMode(std::string_view text) {
  const auto* named =
      std::ranges::find(modeNames, text, &std::pair<ProbeMode, std::string_view>::second);
  if (named == modeNames.end()) return std::nullopt;
  return named->first;
}

std::string_view ProbeModeName(ProbeMode mode) {
  const auto* named =
      std::ranges::find(modeNames, mode, &std::pair<ProbeMode, std::string_view>::first);
  return named == modeNames.end() ? "auto" : named->second;
}

}  // namespace kessnar::hardware
