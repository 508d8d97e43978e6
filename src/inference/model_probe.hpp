#pragma once

// The models that local inference servers hold in memory, asked by the
// engine beside the hardware probes.

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "hardware/probe.hpp"
#include "models/stats.hpp"

namespace kessnar::inference {

class ModelProbe {
 public:
  virtual ~ModelProbe() = default;
  virtual base::Result<std::vector<models::ActiveModel>> GetActiveModels() = 0;
  // The source failures met since the last call, in order.
  virtual std::vector<models::SourceFailure> TakeSourceFailures() { return {}; }
};

// The servers of this machine: Ollama at OLLAMA_HOST. A server is asked
// in-process, so `tools` mode leaves no source.
std::unique_ptr<ModelProbe> NewModelProbe(hardware::ProbeMode mode);

// The failure when the mode leaves no source: "… non supportée sous Linux".
std::string_view UnsupportedModelsText();

}  // namespace kessnar::inference
