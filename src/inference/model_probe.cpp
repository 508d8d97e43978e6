#include "inference/model_probe.hpp"

#include <string>

#include "inference/ollama.hpp"

namespace kessnar::inference {

namespace {

class ServerModels final : public ModelProbe {
 public:
  explicit ServerModels(hardware::ProbeMode mode)
      : mode_(mode),
        servers_({hardware::NativeSource("Ollama", [] { return ListOllamaModels(); })},
                 std::string(UnsupportedModelsText())) {}

  base::Result<std::vector<models::ActiveModel>> GetActiveModels() override {
    return servers_.Run(mode_, failures_);
  }
  std::vector<models::SourceFailure> TakeSourceFailures() override { return failures_.Take(); }

 private:
  hardware::ProbeMode mode_;
  hardware::FailureLog failures_;
  hardware::Chain<std::vector<models::ActiveModel>> servers_;
};

}  // namespace

std::unique_ptr<ModelProbe> NewModelProbe(hardware::ProbeMode mode) {
  return std::make_unique<ServerModels>(mode);
}

}  // namespace kessnar::inference
