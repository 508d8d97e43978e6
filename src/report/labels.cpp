/*
 * Numbers repeated keys and translates probe keys, for the outputs that need distinct labels or
 * readable names.
 */
#include "report/labels.hpp"

#include <map>

#include "models/stats.hpp"

namespace kessnar::report {

std::vector<int> Occurrences(const std::vector<std::string>& keys) {
  std::map<std::string, int, std::less<>> seen;
  std::vector<int> counts;
  counts.reserve(keys.size());
  // A new key starts at 0 in the map and is raised before being stored: "a", "b", "a" gives 1, 1,
  // 2.
  for (const std::string& key : keys) counts.push_back(++seen[key]);
  return counts;
}

std::string_view ProbeLabel(std::string_view key) {
  if (key == models::ProbeRAM) return "RAM";
  if (key == models::ProbeGPU) return "GPU";
  if (key == models::ProbeCPU) return "CPU";
  if (key == models::ProbeSwap) return "Swap";
  if (key == models::ProbeModels) return "Modèles";
  if (key == models::ProbeTemps) return "Températures";
  if (key == models::ProbeVRAMHolders) return "Détenteurs de VRAM";
  if (key == models::ProbeContainerNames) return "Noms des conteneurs";
  if (key == models::ProbeAlerts) return "Alertes";
  if (key == models::ProbeVRAMProcesses) return "Processus VRAM";
  if (key == models::ProbeProcesses) return "Processus";
  // An unknown key is returned as it came, still pointing into the caller's text, so it must not
  // outlive that text.
  return key;
}

}  // namespace kessnar::report
