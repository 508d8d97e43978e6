/*
 * Renders one snapshot as French text for a terminal. QueryText collects finished lines in display
 * order and ends with SuggestionBlock, which can also be called alone; the block words each
 * suggestion by its kind, for a model or for a process.
 */
#include "report/text.hpp"

#include "base/text.hpp"
#include "report/lines.hpp"
#include "status/rules.hpp"

namespace kessnar::report {

namespace {

// Index 0 with 4096 of 8192 MB used gives "GPU 0: 4096/8192 MB (50.0%)".
std::string GPULine(const models::GPU& gpu) {
  return "GPU " + std::to_string(gpu.Index) + ": " + base::Fixed(gpu.UsedMB, 0) + "/" +
         base::Fixed(gpu.TotalMB, 0) + " MB (" + base::Fixed(gpu.Percentage, 1) + "%)\n";
}

std::string ProcessLine(const models::Suggestion& s) {
  return "  - PID " + std::to_string(s.PID) + " (" + base::Printable(s.Process) + ") : " + s.Kind +
         ", " + base::Fixed(s.MemoryMB, 0) + " MB \u2014 " + s.Reason + "\n";
}

// A model is named first (its PID is often unknown) and is unloaded, not ended.
std::string ModelSuggestionLine(const models::Suggestion& s) {
  // A PID of 0 or less counts as unknown, and the parentheses go with it.
  const std::string pid = s.PID > 0 ? " (PID " + std::to_string(s.PID) + ")" : "";
  return "  - Modèle " + base::Printable(s.Process) + pid + " : " + s.Action + ", " +
         base::Fixed(s.MemoryMB, 0) + " MB en RAM \u2014 " + s.Reason + "\n";
}

}  // namespace

std::vector<std::string> QueryText(const models::SystemStats& stats) {
  std::vector<std::string> lines{
      "Statut: " + std::string(status::Word(stats.Status)) + "\n",
      "RAM:  " + MemoryText(stats.Memory) + "\n",
      "VRAM: " + MemoryText(stats.VideoMemory) + "\n",
  };
  if (stats.Swap) lines.push_back("Swap: " + MemoryText(stats.Swap) + "\n");
  lines.push_back("CPU:  " + CPUText(stats.CPU) + "\n");
  for (const models::GPU& gpu : stats.GPUs) lines.push_back(GPULine(gpu));
  const std::string block = SuggestionBlock(stats.Suggestions);
  // The block goes in as one entry that holds several lines; its leading line feed makes the empty
  // line. Entries are therefore not always single lines.
  if (!block.empty()) lines.push_back("\n" + block);
  return lines;
}

std::string SuggestionBlock(const std::vector<models::Suggestion>& suggestions) {
  if (suggestions.empty()) return "";
  std::string text = "Suggestions correctives (aucune action automatique) :\n";
  for (const models::Suggestion& entry : suggestions) {
    // For a model suggestion the Process field holds the model's name.
    text += entry.Kind == models::SuggestModel ? ModelSuggestionLine(entry) : ProcessLine(entry);
  }
  return text;
}

}  // namespace kessnar::report
