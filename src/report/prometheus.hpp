#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::report {

// The snapshot in the Prometheus text exposition format 0.0.4: one gauge
// family per figure, in base units, without timestamps. A figure that was not
// measured has no sample; each probe called has its kessnar_probe_success.
std::string PrometheusText(const models::SystemStats& stats, std::string_view version);

// Replaces the file at `path` with `text` as a whole (written beside it as
// PATH.tmp, then renamed over it), so a collector never reads half a file.
// The folder must exist; a link at either path is refused.
base::Status WriteTextfile(const std::string& path, std::string_view text);

// Writes the exposition of every snapshot it is given to `path`. A failure
// goes to standard error once, not at every check, until a write succeeds.
std::function<void(const models::SystemStats&)> TextfileWriter(const std::string& path);

}  // namespace kessnar::report
