/*
 * Holds PrometheusText to exact output, given a SystemStats snapshot and a version string. Whole
 * exports of the snapshots built in snapshots.hpp are compared with fixture files loaded by
 * Fixture, while the narrower tests fill a small snapshot in place and cut one family out of the
 * result with Samples. Those narrower tests cover how reals are written, how repeated names are
 * told apart and when a resource is dropped.
 */
#include "report/prometheus.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "report/snapshots.hpp"

namespace kessnar::report {
namespace {

// Binary mode keeps line ends as they are on disk, so the comparison is byte for byte. A file that
// can't be opened fails the test and gives an empty string, so the caller's comparison fails as
// well.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KESSNAR_FIXTURES_DIR) + "/prometheus/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture files are what promtool and Prometheus read in the end-to-end
// tests; here they are held to the exact output.
TEST(PrometheusText, FixtureSnapshots) {
  // The snapshots are held as functions, so one is built when its case runs.
  const struct {
    const char* file;
    std::function<models::SystemStats()> snapshot;
  } cases[] = {
      {"all_failed.prom", testing::AllFailed}, {"full.prom", testing::FullMachine},
      {"two_gpus.prom", testing::TwoGPUs},     {"models.prom", testing::Models},
      {"holders.prom", testing::Holders},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrometheusText(c.snapshot(), "1.3.0"), Fixture(c.file)) << c.file;
  }
}

// The samples of one family, without the HELP and TYPE lines.
std::string Samples(const std::string& text, std::string_view family) {
  std::istringstream lines(text);
  std::string samples;
  for (std::string line; std::getline(lines, line);) {
    // The character after the name must be a space or a brace, or a longer family name with the
    // same start would match too. A line equal to the name is fine to index: position size() of a
    // std::string reads as a zero character.
    if (line.starts_with(family) && (line[family.size()] == ' ' || line[family.size()] == '{')) {
      samples += line + "\n";
    }
  }
  return samples;
}

TEST(PrometheusText, RealsReadBackExactly) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // 0.1 + 0.2 needs 17 significant digits: written as 0.3 it would read back as a different
  // double.
  const struct {
    double tempC;
    const char* text;
  } cases[] = {
      {71, "71"},         {55.5, "55.5"},  {0.1 + 0.2, "0.30000000000000004"},
      {-12.25, "-12.25"}, {1e21, "1e+21"}, {nan, "NaN"},
      {inf, "+Inf"},      {-inf, "-Inf"},
  };
  for (const auto& c : cases) {
    models::SystemStats stats;
    stats.Temps = {testing::Sensor("CPU", "", c.tempC)};
    EXPECT_EQ(Samples(PrometheusText(stats, "1"), "kessnar_temperature_celsius"),
              "kessnar_temperature_celsius{sensor=\"CPU\"} " + std::string(c.text) + "\n");
  }
}

// A name that already ends like a repeat must not meet the repeat's series.
TEST(PrometheusText, RepeatedNamesGiveDistinctSeries) {
  models::SystemStats stats;
  stats.Temps = {testing::Sensor("NVMe", "disk", 40), testing::Sensor("NVMe", "disk #2", 41),
                 testing::Sensor("NVMe", "disk", 42)};
  // These models keep their default figures, so the three samples all read 0 and differ by their
  // labels alone.
  for (const char* name : {"m", "m #2", "m"}) {
    models::ActiveModel model;
    model.Name = name;
    stats.Models.push_back(model);
  }
  const std::string text = PrometheusText(stats, "1");
  EXPECT_EQ(Samples(text, "kessnar_temperature_celsius"),
            "kessnar_temperature_celsius{sensor=\"NVMe\",label=\"disk\"} 40\n"
            "kessnar_temperature_celsius{sensor=\"NVMe\",label=\"disk #2\"} 41\n"
            "kessnar_temperature_celsius{sensor=\"NVMe\",label=\"disk\",index=\"2\"} 42\n");
  EXPECT_EQ(Samples(text, "kessnar_model_offload_ratio"),
            "kessnar_model_offload_ratio{model=\"m\"} 0\n"
            "kessnar_model_offload_ratio{model=\"m #2\"} 0\n"
            "kessnar_model_offload_ratio{model=\"m\",index=\"2\"} 0\n");
}

TEST(PrometheusText, ResourceWithoutTotalIsLeftOut) {
  // NaN needs its own case: a check such as total <= 0 is false for it and would let it through.
  // The used figure and the percentage stay plausible, so the total alone decides.
  for (double total : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    models::SystemStats stats;
    stats.Memory = {512, total, 50};
    stats.CPU = {50, total, 50};
    stats.Swap = models::Resource{512, total, 50};
    const std::string text = PrometheusText(stats, "1");
    // The whole text is searched, so the HELP and TYPE lines must be absent as well as the
    // samples.
    EXPECT_EQ(text.find("kessnar_memory"), std::string::npos) << total;
    EXPECT_EQ(text.find("kessnar_cpu"), std::string::npos) << total;
    EXPECT_EQ(text.find("kessnar_swap"), std::string::npos) << total;
  }
}

}  // namespace
}  // namespace kessnar::report
