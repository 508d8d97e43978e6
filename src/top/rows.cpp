/*
 * Merges three lists into one table keyed by PID: the GPU holders, the largest processes in RAM
 * and the suggested processes. Each pass finds or creates its row through rowOf and fills in what
 * it knows, and the suggestions come last because they mostly complete figures that the first two
 * did not give. The sort comes after all of them.
 */
#include "top/rows.hpp"

#include <algorithm>

namespace kessnar::top {

namespace {

std::string containerText(const std::optional<models::Container>& container) {
  if (!container) return {};
  if (!container->Name.empty()) return container->Name;
  return container->Runtime + ":" + container->ID;
}

// The reference points into `rows` and holds only until the next call, which may add a row and
// move the others. The first name that is not empty is kept.
HolderRow& rowOf(std::vector<HolderRow>& rows, std::int64_t pid, std::string_view name) {
  const auto found = std::ranges::find(rows, pid, &HolderRow::pid);
  if (found != rows.end()) {
    if (found->name.empty()) found->name = name;
    return *found;
  }
  return rows.emplace_back(HolderRow{.pid = pid, .name = std::string(name), .container = {}});
}

void addSource(HolderRow& row, std::string_view source) {
  // A process listed on two GPUs by the same source names it once.
  if (source.empty() || row.source.find(source) != std::string::npos) return;
  if (!row.source.empty()) row.source += ", ";
  row.source += source;
}

// Equal VRAM falls back on RAM, then on the PID, so rows do not swap places
// between frames.
bool before(const HolderRow& a, const HolderRow& b, SortKey key) {
  switch (key) {
    case SortKey::VRAM:
      if (a.vramMB() != b.vramMB()) return a.vramMB() > b.vramMB();
      [[fallthrough]];
    case SortKey::RAM:
      // An unknown figure counts as -1, so it sorts after a process at 0 MB.
      if (a.ramMB.value_or(-1) != b.ramMB.value_or(-1))
        return a.ramMB.value_or(-1) > b.ramMB.value_or(-1);
      break;
    case SortKey::Name:
      if (a.name != b.name) return a.name < b.name;
      break;
    case SortKey::PID:
      break;
  }
  // rowOf keeps PIDs unique, so this last comparison separates any two rows.
  return a.pid < b.pid;
}

}  // namespace

double HolderRow::vramMB() const {
  double total = 0;
  for (const auto& [gpu, mb] : vram) total += mb.value_or(0);
  return total;
}

// The cycle is VRAM, RAM, PID, name, then VRAM again.
SortKey NextSort(SortKey key) {
  switch (key) {
    case SortKey::VRAM:
      return SortKey::RAM;
    case SortKey::RAM:
      return SortKey::PID;
    case SortKey::PID:
      return SortKey::Name;
    case SortKey::Name:
      break;
  }
  return SortKey::VRAM;
}

std::string_view SortName(SortKey key) {
  switch (key) {
    case SortKey::VRAM:
      return "VRAM";
    case SortKey::RAM:
      return "RAM";
    case SortKey::PID:
      return "PID";
    case SortKey::Name:
      break;
  }
  return "nom";
}

std::vector<HolderRow> HolderRows(const models::SystemStats& stats,
                                  const std::vector<models::Process>& topRAM, SortKey key) {
  std::vector<HolderRow> rows;
  const std::vector<models::VRAMHolder> noHolders;
  for (const models::VRAMHolder& holder : stats.Holders ? *stats.Holders : noHolders) {
    HolderRow& row = rowOf(rows, holder.PID, holder.Process);
    // One entry per holder record, so each GPU keeps its own figure.
    row.vram.emplace_back(holder.GPUIndex, holder.MemoryMB);
    if (row.container.empty()) row.container = containerText(holder.Container);
    addSource(row, holder.Source);
  }
  for (const models::Process& process : topRAM) {
    HolderRow& row = rowOf(rows, process.PID, process.Name);
    // A negative figure stands for one not measured and leaves `ramMB` empty.
    if (process.RAMMB >= 0) row.ramMB = process.RAMMB;
    addSource(row, "RAM");
  }
  for (const models::Suggestion& suggestion : stats.Suggestions) {
    // A model is not a process to end, and without a positive PID there is no row to match.
    if (suggestion.Kind == models::SuggestModel || suggestion.PID <= 0) continue;
    HolderRow& row = rowOf(rows, suggestion.PID, suggestion.Process);
    row.suggested = true;
    if (row.container.empty()) row.container = containerText(suggestion.Container);
    // The tools list no holders: the suggestion's figure is all there is.
    if (suggestion.Kind == models::SuggestVRAM && row.vram.empty()) {
      // The index -1 says that the GPU is unknown; the table then shows the figure alone.
      row.vram.emplace_back(-1, suggestion.MemoryMB);
    }
    if (suggestion.Kind == models::SuggestRAM && !row.ramMB) row.ramMB = suggestion.MemoryMB;
  }
  std::ranges::sort(rows,
                    [key](const HolderRow& a, const HolderRow& b) { return before(a, b, key); });
  return rows;
}

}  // namespace kessnar::top
