/*
 * Checks the French text for a snapshot's status and for a loaded model. StatusReasons is fed
 * snapshots rated by status::Decide, so the rules and the wording are tested together and must
 * agree on the thresholds. ModelLine is fed models parsed from a stored Ollama reply and one built
 * by hand.
 */
#include "report/diagnostic.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inference/ollama.hpp"
#include "platform/files.hpp"
#include "status/rules.hpp"

namespace kessnar::report {
namespace {

using models::Resource;

// Keeps amount and percentage consistent: at(85) is 850 of 1000.
Resource at(double percentage) { return Resource{percentage * 10, 1000, percentage}; }

// The flag and the percentage are set separately; keep them in step, as nothing here derives one
// from the other.
models::ActiveModel model(bool offload, double offloadPct) {
  models::ActiveModel m;
  m.Name = "llama";
  m.Offload = offload;
  m.OffloadPct = offloadPct;
  return m;
}

// Only the figures at the snapshot's own status are named: one rated lower, or
// one not measured, never is.
TEST(StatusReasonsTest, NameOnlyTheDecidingFigures) {
  // Decide runs last because it rates the figures filled in before it. Without a swap argument the
  // snapshot has no swap at all.
  const auto snapshot = [](Resource ram, Resource vram, Resource cpu,
                           std::optional<Resource> swap = std::nullopt,
                           std::vector<models::ActiveModel> active = {}) {
    models::SystemStats stats;
    stats.Memory = ram;
    stats.VideoMemory = vram;
    stats.CPU = cpu;
    stats.Swap = swap;
    stats.Models = std::move(active);
    stats.Status = status::Decide(stats);
    return stats;
  };
  // An empty Resource stands for a figure that no probe delivered.
  const Resource unmeasured{};
  // RAM at 85 lies between its thresholds of 80 and 92 and so is only a warning; beside VRAM at
  // 90, over 85, it goes unnamed. A model 40 % outside VRAM passes the limit of 30 and outranks
  // the same RAM figure, while one at 20 % leaves RAM as the reason.
  const struct {
    std::string name;
    models::SystemStats stats;
    std::vector<std::string> want;
  } cases[] = {
      {"all low", snapshot(at(10), at(10), at(10)), {"Statut OK : aucun seuil atteint"}},
      {"VRAM critical, RAM only warning",
       snapshot(at(85), at(90), at(10)),
       {"Statut CRITICAL : VRAM 90.0 % (seuil 85)"}},
      {"two warnings",
       snapshot(at(81), at(76), at(10)),
       {"Statut WARNING : RAM 81.0 % (seuil 80)", "Statut WARNING : VRAM 76.0 % (seuil 75)"}},
      {"swap critical, CPU warning",
       snapshot(at(10), unmeasured, at(85), at(80)),
       {"Statut CRITICAL : Swap 80.0 % (seuil 80)"}},
      {"unmeasured figures are never named",
       snapshot(unmeasured, unmeasured, unmeasured),
       {"Statut OK : aucun seuil atteint"}},
      {"a model out of VRAM beside a RAM warning",
       snapshot(at(85), at(10), at(10), std::nullopt, {model(true, 40)}),
       {"Statut CRITICAL : modèle llama 40 % hors VRAM (seuil 30)"}},
      {"a model under the threshold is not named",
       snapshot(at(85), at(10), at(10), std::nullopt, {model(true, 20)}),
       {"Statut WARNING : RAM 85.0 % (seuil 80)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusReasons(c.stats), c.want) << c.name;
}

TEST(ModelLineTest, SizeInGoAndWholePercentOutside) {
  const auto reply = platform::ReadFile(std::string(KESSNAR_FIXTURES_DIR) + "/ollama/ps_two.json");
  ASSERT_TRUE(reply);
  auto models = inference::ParseOllamaModels(*reply);
  // The size is checked only once parsing has succeeded, and it must be 2 before both elements are
  // read below.
  ASSERT_TRUE(models && models->size() == 2);
  EXPECT_EQ(ModelLine((*models)[0]), "  Modèle llama3:8b (ollama) : 5.1 Go, 0 % hors VRAM");
  EXPECT_EQ(ModelLine((*models)[1]), "  Modèle qwen2.5:14b (ollama) : 9.0 Go, 45 % hors VRAM");
  models::ActiveModel half;
  half.Name = "m";
  half.Kind = "ollama";
  half.SizeMB = 1000;
  // A tie on purpose: 36.5 must round up to 37, where rounding half to even would give 36.
  half.OffloadPct = 36.5;
  EXPECT_EQ(ModelLine(half), "  Modèle m (ollama) : 1.0 Go, 37 % hors VRAM");
}

}  // namespace
}  // namespace kessnar::report
