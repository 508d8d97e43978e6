/*
 * Turns the comma-separated text printed by nvidia-smi into GPU, process and temperature models.
 * The three parsers share one path: trim the output, refuse it when empty, then take it line by
 * line, skipping blank lines. They differ in how they treat a bad line: the GPU list fails as a
 * whole, while the process and temperature lists drop the line and go on.
 */
#include "hardware/nvidia/parse.hpp"

#include <string>
#include <utility>

#include "base/text.hpp"
#include "hardware/lines.hpp"

namespace kessnar::hardware {

using base::Error;
using base::fail;
using base::Result;

namespace {

// Reads the first three fields and ignores further ones: "0, 2048, 8192" gives index 0 and 25
// percent. Each failure has its own message, so the caller learns which field was bad.
Result<models::GPU> parseGPULine(std::string_view line) {
  const auto fields = base::Split(line, ',');
  if (fields.size() < 3) return fail("nvidia-smi: format inattendu: " + base::Quote(line));
  const auto index = base::ParseInt(base::TrimSpace(fields[0]));
  if (!index) return fail(Error::Wrap("nvidia-smi: index invalide: ", index.error()));
  const auto used = base::ParseFiniteFloat(base::TrimSpace(fields[1]));
  if (!used) return fail(Error::Wrap("nvidia-smi: valeur 'used' invalide: ", used.error()));
  const auto total = base::ParseFiniteFloat(base::TrimSpace(fields[2]));
  if (!total) return fail(Error::Wrap("nvidia-smi: valeur 'total' invalide: ", total.error()));
  // Checked before the division below, which needs a total above zero.
  if (*total <= 0) return fail("nvidia-smi: total invalide (" + base::Fixed(*total, 6) + ")");

  // Brought into 0 to total, so the percentage stays within 0 to 100: -5 becomes 0, and 9000 of
  // 8192 becomes 8192.
  double usedMB = *used;
  if (usedMB < 0) usedMB = 0;
  if (usedMB > *total) usedMB = *total;
  return models::GPU{
      .Index = *index, .UsedMB = usedMB, .TotalMB = *total, .Percentage = usedMB / *total * 100};
}

// The compute apps' memory under WDDM: "[N/A]".
bool isBracketedNotAvailable(std::string_view value) {
  // Brackets and case do not matter, so a bare "N/A" is accepted as well as "[N/A]".
  return base::ToLower(base::TrimChars(value, "[]")) == "n/a";
}

// A temperature nvidia-smi cannot read: "N/A".
bool isNotAvailable(std::string_view value) { return base::EqualFoldASCII(value, "n/a"); }

}  // namespace

Result<std::vector<models::GPU>> parseGPUs(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("nvidia-smi: sortie vide");
  std::vector<models::GPU> gpus;
  LineReader reader(text);
  while (const auto raw = reader.Next()) {
    const std::string_view line = base::TrimSpace(*raw);
    if (line.empty()) continue;
    auto gpu = parseGPULine(line);
    if (!gpu) return fail(std::move(gpu.error()));
    gpus.push_back(*gpu);
  }
  // The loop ends the same way at the end of the text and on a reading error; only the status
  // tells them apart, and a list cut short must not pass for complete.
  if (!reader.status()) {
    return fail(Error::Wrap("nvidia-smi: lecture invalide: ", reader.status().error()));
  }
  return gpus;
}

// Once the output is not empty this cannot fail: if no line is usable the result is an empty list.
Result<std::vector<models::Process>> parseNvidiaComputeApps(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("nvidia-smi compute-apps: sortie vide");
  std::vector<models::Process> processes;
  // A reading error only ends the list: what was read so far still counts.
  LineReader reader(text);
  while (const auto raw = reader.Next()) {
    const std::string_view line = base::TrimSpace(*raw);
    if (line.empty()) continue;
    // The name is the middle part, so a comma in it spills into the memory
    // figure and the line is dropped.
    const auto parts = base::Split(line, ',', 3);
    // The limit of 3 leaves everything after the second comma in the last part: "12, a, b, 100"
    // gives "b, 100" as memory, which is no number.
    if (parts.size() < 3) continue;
    const auto pid = base::ParseInt(base::TrimSpace(parts[0]));
    if (!pid) continue;
    const std::string_view memory = base::TrimSpace(parts[2]);
    // Under WDDM the driver leaves per-process memory to Windows: "[N/A]".
    const auto used =
        isBracketedNotAvailable(memory) ? Result<double>(-1) : base::ParseFiniteFloat(memory);
    if (!used) continue;
    processes.push_back(models::Process{.PID = *pid,
                                        .Name = std::string(base::TrimSpace(parts[1])),
                                        .VRAMMB = *used,
                                        .RAMMB = -1,
                                        .SwapMB = 0});
  }
  return processes;
}

Result<std::vector<models::TempSensor>> parseNvidiaTempCSV(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("nvidia-smi temperature: sortie vide");
  std::vector<models::TempSensor> sensors;
  LineReader reader(text);
  while (const auto raw = reader.Next()) {
    const std::string_view line = base::TrimSpace(*raw);
    if (line.empty()) continue;
    const auto fields = base::Split(line, ',');
    if (fields.size() < 2) continue;
    // The value is the last field and the label the first, so a comma inside the name shortens the
    // label but does not shift the temperature: "A, B, 45" gives label "A" and 45.
    const std::string_view value = base::TrimSpace(fields.back());
    if (isNotAvailable(value)) continue;
    const auto celsius = base::ParseFiniteFloat(value);
    if (!celsius) continue;
    models::TempSensor sensor;
    sensor.Name = "GPU";
    sensor.Label = std::string(base::TrimSpace(fields.front()));
    sensor.TempC = *celsius;
    sensors.push_back(std::move(sensor));
  }
  // Lines without a reading are skipped one by one, but having none left is a failure, so a
  // successful result holds at least one sensor.
  if (sensors.empty()) return fail("nvidia-smi temperature: aucune valeur exploitable");
  return sensors;
}

}  // namespace kessnar::hardware
