#include "inference/model_probe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kessnar::inference {
namespace {

// A server is asked in-process: the tools alone never reach it, and say so
// without a source to blame.
TEST(ModelProbeTest, ToolsModeHasNoServerSource) {
  const auto servers = NewModelProbe(hardware::ProbeMode::Tools);
  const auto models = servers->GetActiveModels();
  ASSERT_FALSE(models.has_value());
  EXPECT_EQ(models.error().message(), UnsupportedModelsText());
  EXPECT_TRUE(servers->TakeSourceFailures().empty());
  const std::string text(UnsupportedModelsText());
  EXPECT_TRUE(text == "détection de modèles actifs non supportée sous Linux" ||
              text == "détection de modèles actifs non supportée sous Windows")
      << text;
}

}  // namespace
}  // namespace kessnar::inference
