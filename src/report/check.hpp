#pragma once

#include <string>

#include "models/stats.hpp"

namespace kessnar::report {

// Exit statuses of a monitoring-plugin check.
inline constexpr int checkOK = 0;
inline constexpr int checkWarning = 1;
inline constexpr int checkCritical = 2;
inline constexpr int checkUnknown = 3;

struct CheckResult {
  int exitCode = checkUnknown;
  std::string line;  // without a line end
};

// The snapshot as a Nagios/Icinga check: "KESSNAR <STATUS> - <what set it> |
// <performance data>", the status being the snapshot's own; UNKNOWN when
// nothing at all was measured.
CheckResult PluginCheck(const models::SystemStats& stats);
// The check that could not measure in time: UNKNOWN with `cause`.
CheckResult TimedOutCheck(const std::string& cause);

}  // namespace kessnar::report
