/*
 * Turns the processes and loaded models of a snapshot into suggestion records; nothing is ended or
 * unloaded here. Suggest works from process lists, ModelSuggestions from models partly outside
 * VRAM, and ServerSuggestions from the servers behind the models. Each call fills a list of its
 * own, so the check for a PID already suggested does not reach across calls.
 */
#include "action/action.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace kessnar::action {

namespace {

// isProtected looks for these anywhere in a name, so "rcu_" covers "rcu_preempt" and a short entry
// shields many names. Keep the array size equal to the number of entries: a missing one would be
// an empty view, which is found in every name and would protect them all.
constexpr std::array<std::string_view, 30> protectedNames{
    "systemd",     "kworker",     "ksoftirqd",    "kthreadd",   "migration",  "init",
    "kerneloops",  "rcu_",        "kcompactd",    "khugepaged", "Xorg",       "Xwayland",
    "gnome-shell", "wayland",     "svchost",      "csrss",      "wininit",    "winlogon",
    "services",    "System",      "dwm",          "explorer",   "smss",       "lsass",
    "launchd",     "kernel_task", "WindowServer", "kessnar",    "nvidia-smi", "powershell",
};

constexpr std::string_view vramReason = "consommateur de VRAM (pression GPU)";
constexpr std::string_view ramReason = "consommateur de RAM (pression mémoire)";

// NaN ranks below every number so that the sort keeps a strict weak order.
double sortKey(double value) {
  return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
}

// Field is a pointer to a figure of Process, so one sort serves both lists. Equal figures come out
// in no set order.
template <class Field>
void sortLargestFirst(std::vector<models::Process>& procs, Field field) {
  std::sort(procs.begin(), procs.end(),
            [field](const models::Process& a, const models::Process& b) {
              return sortKey(a.*field) > sortKey(b.*field);
            });
}

models::Suggestion suggestion(const models::Process& p, std::string_view kind, double memoryMB,
                              std::string_view reason) {
  return models::Suggestion{
      .PID = p.PID,
      .Process = p.Name,
      .Kind = std::string(kind),
      .MemoryMB = memoryMB,
      .Reason = std::string(reason),
      .Action = "terminer",
  };
}

}  // namespace

Generator NewGenerator(std::int64_t topN) { return Generator{.topN = topN}; }

std::vector<models::Suggestion> Generator::Suggest(models::Status status,
                                                   std::vector<models::Process>& vramProcs,
                                                   std::vector<models::Process>& ramProcs) const {
  std::vector<models::Suggestion> list;
  // Returns before the sorts, so with this status both lists keep the caller's order.
  if (status == models::Status::OK) return list;

  sortLargestFirst(vramProcs, &models::Process::VRAMMB);
  for (const models::Process& p : vramProcs) {
    // A figure not available (WDDM without its counters) proves no consumption.
    if (p.VRAMMB < 0 || isProtected(p.Name)) continue;
    list.push_back(suggestion(p, models::SuggestVRAM, p.VRAMMB, vramReason));
  }

  sortLargestFirst(ramProcs, &models::Process::RAMMB);
  std::int64_t added = 0;
  for (const models::Process& p : ramProcs) {
    // The list already holds the VRAM suggestions, so a process large in both appears once, as a
    // VRAM holder. Skipped processes do not count towards topN.
    if (isProtected(p.Name) || alreadySuggested(list, p.PID)) continue;
    list.push_back(suggestion(p, models::SuggestRAM, p.RAMMB, ramReason));
    if (++added >= topN) break;
  }
  return list;
}

std::vector<models::Suggestion> ModelSuggestions(const std::vector<models::ActiveModel>& active) {
  std::vector<const models::ActiveModel*> offloaded;
  for (const models::ActiveModel& model : active) {
    if (model.Offload) offloaded.push_back(&model);
  }
  // Equal shares keep the server's order (the pointers follow it).
  std::ranges::sort(offloaded, [](const models::ActiveModel* a, const models::ActiveModel* b) {
    // A NaN share becomes minus infinity and sorts last. Left as NaN it would differ even from
    // itself and break the order the sort relies on.
    const double shareA = sortKey(a->OffloadPct);
    const double shareB = sortKey(b->OffloadPct);
    // The pointers lead into one vector, so comparing them compares positions: shares 40, 70, 40
    // come out as 70, first 40, second 40.
    return shareA != shareB ? shareA > shareB : a < b;
  });
  std::vector<models::Suggestion> list;
  list.reserve(offloaded.size());
  for (const models::ActiveModel* model : offloaded) {
    // The share is rounded only for the text, 41.6 to 42; the order above used the exact figure.
    // The memory given is the part held in RAM.
    list.push_back({
        .PID = model->PID,
        .Process = model->Name,
        .Kind = std::string(models::SuggestModel),
        .MemoryMB = model->RAMMB,
        .Reason = "modèle partiellement hors VRAM (" +
                  base::Fixed(std::round(model->OffloadPct), 0) + " %)",
        .Action = "décharger",
    });
  }
  return list;
}

std::vector<models::Suggestion> ServerSuggestions(const std::vector<models::ActiveModel>& active,
                                                  const std::vector<models::Process>& vramProcs) {
  std::vector<models::Suggestion> list;
  for (const models::ActiveModel& model : active) {
    const bool cannotUnload =
        model.Kind == models::ModelLlamaCpp || model.Kind == models::ModelVLLM;
    // A PID of 0 or less names no process to end. When one server process has several models, the
    // first that qualifies gives the suggestion.
    if (!cannotUnload || model.PID <= 0 || model.VRAMMB <= 0 || alreadySuggested(list, model.PID)) {
      continue;
    }
    // The process may be absent from the list; the server kind then serves as its name.
    const auto process = std::ranges::find(vramProcs, model.PID, &models::Process::PID);
    list.push_back({
        .PID = model.PID,
        .Process = process != vramProcs.end() ? process->Name : model.Kind,
        .Kind = std::string(models::SuggestVRAM),
        .MemoryMB = model.VRAMMB,
        .Reason = "serveur " + model.Kind + " du modèle " + base::Printable(model.Name) +
                  " (ne décharge pas ses modèles)",
        .Action = "terminer",
    });
  }
  return list;
}

namespace {

// The executable's own name: VRAM rows carry a full path, whose folders
// ("/home/ana/initial", "C:\\Services") say nothing of the process. Only a
// path loses its folders; "kworker/0:1" is a kernel thread's whole name.
std::string_view executableName(std::string_view name) {
  const bool isPath =
      name.starts_with('/') || name.starts_with('.') || name.find('\\') != std::string_view::npos;
  // A name such as ".hidden" has no separator: find_last_of gives npos, adding 1 wraps to 0, and
  // nothing is removed.
  if (isPath) name.remove_prefix(name.find_last_of("/\\") + 1);
  // The length test keeps a name that is only ".exe" from becoming empty.
  if (name.size() > 4 && base::EqualFoldASCII(name.substr(name.size() - 4), ".exe")) {
    name.remove_suffix(4);
  }
  return name;
}

}  // namespace

bool isProtected(std::string_view name) {
  // Folders go first, so "/home/ana/initial/game" is tested as "game" and does not match "init".
  const std::string lowered = base::ToLower(executableName(name));
  return std::ranges::any_of(protectedNames, [&lowered](std::string_view entry) {
    return lowered.find(base::ToLower(entry)) != std::string::npos;
  });
}

bool alreadySuggested(const std::vector<models::Suggestion>& s, std::int64_t pid) {
  return std::ranges::any_of(s,
                             [pid](const models::Suggestion& entry) { return entry.PID == pid; });
}

}  // namespace kessnar::action
