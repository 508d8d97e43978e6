#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::action {

// Builds the corrective suggestions of one snapshot.
struct Generator {
  // RAM suggestions after which one Suggest call stops adding them.
  std::int64_t topN = 0;

  // Under pressure (WARNING or CRITICAL): every unprotected VRAM
  // holder, largest first, then up to topN unprotected RAM holders not already
  // suggested. Both lists are sorted in place. Other statuses give nothing.
  std::vector<models::Suggestion> Suggest(models::Status status,
                                          std::vector<models::Process>& vramProcs,
                                          std::vector<models::Process>& ramProcs) const;
};

Generator NewGenerator(std::int64_t topN);

// Whether the name contains a protected system or tool name, in any letter case.
bool isProtected(std::string_view name);
bool alreadySuggested(const std::vector<models::Suggestion>& s, std::int64_t pid);

// For a snapshot under pressure: unloading each model partly outside VRAM,
// the largest share outside first (freeing its RAM ends the slow mixed run).
// These go before the process suggestions.
std::vector<models::Suggestion> ModelSuggestions(const std::vector<models::ActiveModel>& active);

// For a snapshot under pressure: the process of each server that cannot
// unload a model (llama.cpp, vLLM) and holds VRAM, to end; named as
// `vramProcs` names it, the model in the reason. One per process.
std::vector<models::Suggestion> ServerSuggestions(const std::vector<models::ActiveModel>& active,
                                                  const std::vector<models::Process>& vramProcs);

}  // namespace kessnar::action
