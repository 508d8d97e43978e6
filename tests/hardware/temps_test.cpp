/*
 * Table tests for the two text parsers behind the temperature readings: the CSV that nvidia-smi
 * prints per GPU, and the tenths of a kelvin that the PowerShell thermal query prints per zone.
 * Each row feeds recorded or inline output to a parser and expects either values or an exact error
 * message. Both tables separate blank output ("sortie vide") from output in which no line can be
 * used ("aucune valeur exploitable").
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/nvidia/parse.hpp"
#include "hardware/tool_output.hpp"
#include "hardware/windows/powershell.hpp"

namespace kessnar::hardware {
namespace {

using testing::toolOutput;

// Builds the expected sensor with its name, label and temperature; the table loop checks Status
// and the two thresholds against fixed values instead.
models::TempSensor gpuSensor(std::string label, double celsius) {
  models::TempSensor sensor;
  sensor.Name = "GPU";
  sensor.Label = std::move(label);
  sensor.TempC = celsius;
  return sensor;
}

struct TempCase {
  std::string name;
  std::string out;
  std::vector<models::TempSensor> want;
  // Empty means that the parse must succeed.
  std::string wantError;
};

TEST(ParseNvidiaTempCSV, Table) {
  const std::vector<models::TempSensor> twoGPUs = {gpuSensor("NVIDIA GeForce RTX 4090", 65),
                                                   gpuSensor("NVIDIA RTX A6000", 71)};
  // A line gives its first field as the label and its last as the temperature, so "NVIDIA GeForce
  // RTX 4090, Founders, 66.5" drops the middle one.
  const std::vector<TempCase> cases = {
      {"two GPUs crlf", toolOutput("nvidia_temp_2_crlf.txt"), twoGPUs, ""},
      {"two GPUs lf", toolOutput("nvidia_temp_2_lf.txt"), twoGPUs, ""},
      {"N/A in any case and in brackets skipped",
       toolOutput("nvidia_temp_na_mixed.txt"),
       {gpuSensor("NVIDIA RTX A4000", 48)},
       ""},
      {"first and last fields of three",
       "NVIDIA GeForce RTX 4090, Founders, 66.5\n",
       {gpuSensor("NVIDIA GeForce RTX 4090", 66.5)},
       ""},
      {"short, unreadable and non-finite lines skipped",
       "lonely\n\nNVIDIA T1000, hot\nNVIDIA T1000, nan\nNVIDIA T1000, -inf\nNVIDIA T1000, 40\n",
       {gpuSensor("NVIDIA T1000", 40)},
       ""},
      {"every value N/A",
       toolOutput("nvidia_temp_all_na.txt"),
       {},
       "nvidia-smi temperature: aucune valeur exploitable"},
      {"only a line over 64 KiB",
       "NVIDIA, " + std::string(70 * 1024, '9') + "\nNVIDIA T400, 40\n",
       {},
       "nvidia-smi temperature: aucune valeur exploitable"},
      {"blank output", "\r\n\t\r\n", {}, "nvidia-smi temperature: sortie vide"},
  };
  for (const TempCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseNvidiaTempCSV(c.out);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Must stop the test on a mismatch, because the loop below indexes want by the size of got.
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      const models::TempSensor& sensor = (*got)[i];
      EXPECT_EQ(sensor.Name, c.want[i].Name);
      EXPECT_EQ(sensor.Label, c.want[i].Label);
      EXPECT_DOUBLE_EQ(sensor.TempC, c.want[i].TempC);
      EXPECT_EQ(sensor.Status, models::Status::OK);
      EXPECT_EQ(sensor.WarnC, 0);
      EXPECT_EQ(sensor.CritC, 0);
    }
  }
}

TEST(ParseWMITenthsKelvin, Table) {
  struct Case {
    std::string name;
    std::string out;
    double want;
    std::string wantError;
  };
  // Readings are tenths of a kelvin: 3000 gives 300.0 - 273.15 = 26.85 °C.
  const std::vector<Case> cases = {
      {"hottest of two zones", toolOutput("wmi_thermal_2_zones.txt"), 40.05, ""},
      {"exactly 0 °C accepted", toolOutput("wmi_thermal_freezing.txt"), 0, ""},
      {"unreadable lines skipped", "N/A\r\n\r\n3000\r\n", 26.85, ""},
      {"zero, negative, below freezing, unreadable", toolOutput("wmi_thermal_unusable.txt"), 0,
       "WMI thermal zone: aucune valeur exploitable"},
      {"blank output", " \r\n ", 0, "WMI thermal zone: sortie vide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseWMITenthsKelvin(c.out);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // A tolerance is needed because 273.15 has no exact binary form.
    EXPECT_NEAR(*got, c.want, 1e-9);
  }
}

}  // namespace
}  // namespace kessnar::hardware
