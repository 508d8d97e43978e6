#pragma once

// The models that local inference servers hold in memory, asked by the
// engine beside the hardware probes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "hardware/probe.hpp"
#include "inference/processes.hpp"
#include "inference/servers.hpp"
#include "models/stats.hpp"

namespace kessnar::inference {

class ModelProbe {
 public:
  virtual ~ModelProbe() = default;
  virtual base::Result<std::vector<models::ActiveModel>> GetActiveModels() = 0;
  // The source failures met since the last call, in order.
  virtual std::vector<models::SourceFailure> TakeSourceFailures() { return {}; }
  // The driver's figures for the models' processes (see TieToDriver).
  virtual void TieToDriver(std::vector<models::ActiveModel>& /*active*/,
                           const std::vector<models::VRAMHolder>& /*holders*/) {}
};

// A port that answered something else, broke off or kept silent is left
// alone this long.
inline constexpr std::chrono::seconds otherServiceQuiet{60};

struct ServerProbeOptions {
  hardware::ProbeMode mode = hardware::ProbeMode::Auto;
  std::vector<ServerAddress> servers{};
  // Why there is no list (OLLAMA_HOST unreadable): every call fails with it.
  std::optional<std::string> listFailure{};
  ProcessLookup processes{};
  std::function<std::chrono::steady_clock::time_point()> now{};  // the steady clock by default
};

// The servers of the list, each asked by its own answers. A server is asked
// in-process, so `tools` mode leaves no source.
std::unique_ptr<ModelProbe> NewModelProbe(ServerProbeOptions options);
// The default list, this machine's processes.
std::unique_ptr<ModelProbe> NewModelProbe(hardware::ProbeMode mode);

// The failure when the mode leaves no source: "… non supportée sous Linux".
std::string_view UnsupportedModelsText();

}  // namespace kessnar::inference
