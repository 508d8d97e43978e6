#include "hardware/probe.hpp"

namespace kessnar::hardware {

std::optional<ProbeMode> ParseProbeMode(std::string_view text) {
  if (text == "auto") return ProbeMode::Auto;
  if (text == "native") return ProbeMode::Native;
  if (text == "tools") return ProbeMode::Tools;
  return std::nullopt;
}

std::string_view ProbeModeName(ProbeMode mode) {
  switch (mode) {
    case ProbeMode::Native:
      return "native";
    case ProbeMode::Tools:
      return "tools";
    case ProbeMode::Auto:
      break;
  }
  return "auto";
}

}  // namespace kessnar::hardware
