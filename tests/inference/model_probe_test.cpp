#include "inference/model_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "inference/fake_ollama.hpp"

namespace kessnar::inference {
namespace {

// A server is asked in-process: the tools alone never reach it, and say so
// without a source to blame.
TEST(ModelProbeTest, ToolsModeHasNoServerSource) {
  const auto servers = NewModelProbe(ServerProbeOptions{.mode = hardware::ProbeMode::Tools});
  const auto models = servers->GetActiveModels();
  ASSERT_FALSE(models.has_value());
  EXPECT_EQ(models.error().message(), UnsupportedModelsText());
  EXPECT_TRUE(servers->TakeSourceFailures().empty());
  const std::string text(UnsupportedModelsText());
  EXPECT_TRUE(text == "détection de modèles actifs non supportée sous Linux" ||
              text == "détection de modèles actifs non supportée sous Windows")
      << text;
}

// A port that answers as no inference server is left alone for a minute of
// the probe's clock; one where nothing listens is asked every time.
TEST_F(FakeOllamaTest, AnotherServiceIsLeftAloneForAMinute) {
  std::chrono::steady_clock::time_point now{};
  const auto probe =
      NewModelProbe(ServerProbeOptions{.mode = hardware::ProbeMode::Auto,
                                       .servers = {{.endpoint = server, .hint = {}, .named = true}},
                                       .listFailure = {},
                                       .processes = {},
                                       .now = [&now] { return now; }});
  const auto names = [&probe] {
    const auto models = probe->GetActiveModels();
    std::string text = models ? "" : "error ";
    for (const auto& m : models.value_or(std::vector<models::ActiveModel>{})) text += m.Name;
    return text + " " + std::to_string(probe->TakeSourceFailures().size());
  };
  SetReply(server, "error_500.http");
  EXPECT_EQ(names(), "error  1");
  SetReply(server, "ps_one_37_out.json");
  now += std::chrono::seconds(59);
  EXPECT_EQ(names(), " 0");
  now += std::chrono::seconds(1);
  EXPECT_EQ(names(), "llama3:8b 0");
}

}  // namespace
}  // namespace kessnar::inference
