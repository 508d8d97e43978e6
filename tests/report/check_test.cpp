/*
 * Checks the single status line and exit code that PluginCheck makes from a snapshot. Before the
 * bar stand the state and the figures behind it, after it the measurements as
 * 'label'=value;warning;critical;minimum;maximum. The expected lines are written out in full, so a
 * change in order, rounding or labels fails a case.
 */
#include "report/check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report/snapshots.hpp"

namespace kessnar::report {
namespace {

// A resource is amount, total and percentage: 7388.16 of 16384 is 45.09375 %, shown as 45.1. All
// figures stay below their warning thresholds.
models::SystemStats Quiet() {
  models::SystemStats stats;
  stats.Status = models::Status::OK;
  stats.Memory = {7388.16, 16384, 45.09375};
  stats.VideoMemory = {2457.6, 8192, 30};
  stats.CPU = {37, 100, 37};
  stats.Temps = {testing::Sensor("GPU", "RTX 4060", 54), testing::Sensor("Disk", "sda", 40)};
  return stats;
}

// Sets the status by hand: 80 gives Critical, anything lower Warning, even below swap's warning
// threshold of 50, so pass at least 50. The other figures stay unset and must not appear in the
// line.
models::SystemStats SwapOnly(double percentage) {
  models::SystemStats stats;
  stats.Status = percentage >= 80 ? models::Status::Critical : models::Status::Warning;
  stats.Swap = models::Resource{percentage * 10, 1000, percentage};
  return stats;
}

TEST(PluginCheck, LineAndExitStatus) {
  // Thresholds are inclusive: VRAM at exactly 75 is named as a warning, swap at exactly 80 as
  // critical. In labels a space becomes "_" and a repeated label gets "_2", while the colon of a
  // model name stays. Temperatures appear only after the bar here, even the GPU's 71 above its 70.
  const struct {
    const char* name;
    models::SystemStats stats;
    int exitCode;
    std::string line;
  } cases[] = {
      {"all well: the main figures", Quiet(), checkOK,
       "KESSNAR OK - RAM 45.1 %, VRAM 30.0 %, CPU 37.0 % | 'ram'=45.1%;80;92;0;100 "
       "'vram'=30%;75;85;0;100 'cpu'=37%;80;100;0;100 'temp_GPU_RTX_4060'=54;70;85 "
       "'temp_Disk_sda'=40"},
      {"two figures at WARNING, duplicate sensors told apart", testing::FullMachine(), checkWarning,
       "KESSNAR WARNING - RAM 87.5 %, VRAM 75.0 % | 'ram'=87.5%;80;92;0;100 "
       "'vram'=75%;75;85;0;100 'cpu'=42.3%;80;100;0;100 'swap'=25%;50;80;0;100 "
       "'temp_GPU_NVIDIA_GeForce_RTX_4060'=71;70;85 'temp_CPU_k10temp_Tctl'=55.5;75;90 "
       "'temp_NVMe_Samsung_SSD_980_PRO'=48;60;70 'temp_NVMe_Samsung_SSD_980_PRO_2'=51;60;70"},
      {"busiest of two GPUs", testing::TwoGPUs(), checkCritical,
       "KESSNAR CRITICAL - VRAM 90.0 % | 'ram'=12.5%;80;92;0;100 'vram'=90%;75;85;0;100 "
       "'vram_gpu0'=6.3%;75;85;0;100 'vram_gpu1'=90%;75;85;0;100 'cpu'=7.5%;80;100;0;100"},
      {"an offloaded model, names kept on one line", testing::Models(), checkCritical,
       "KESSNAR CRITICAL - VRAM 95.8 %, modèle mixtral:8x7b hors VRAM 73.1 % | "
       "'ram'=62.5%;80;92;0;100 'vram'=95.8%;75;85;0;100 'cpu'=55%;80;100;0;100 "
       "'offload_mixtral:8x7b'=73.1%;;30;0;100 'offload_llama3:8b'=0%;;30;0;100 "
       "'offload_llama3:8b_2'=0%;;30;0;100 'offload_C:_models__q4__next_'=10%;;30;0;100"},
      {"swap alone at WARNING", SwapOnly(60), checkWarning,
       "KESSNAR WARNING - Swap 60.0 % | 'swap'=60%;50;80;0;100"},
      {"swap alone at CRITICAL", SwapOnly(80), checkCritical,
       "KESSNAR CRITICAL - Swap 80.0 % | 'swap'=80%;50;80;0;100"},
      {"every probe failed", testing::AllFailed(), checkUnknown,
       "KESSNAR UNKNOWN - aucune mesure disponible"},
  };
  // The case name is printed on failure, as the loop runs on through the other cases.
  for (const auto& c : cases) {
    const CheckResult result = PluginCheck(c.stats);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(result.line, c.line) << c.name;
  }
}

// A bar would start the measurements early and a line break would cut the line in two, so both
// turn into "_", in the text as well as in the label.
TEST(PluginCheck, ModelNameCannotBreakTheLine) {
  models::SystemStats stats;
  stats.Status = models::Status::Critical;
  stats.Models = {{"a|b\nc", "llm", 0, 100, 10, 90, 0, true, 90, 3}};
  EXPECT_EQ(PluginCheck(stats).line,
            "KESSNAR CRITICAL - modèle a_b_c hors VRAM 90.0 % | 'offload_a_b_c'=90%;;30;0;100");
}

}  // namespace
}  // namespace kessnar::report
