#pragma once

// The one-shot query as text.

#include <string>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::report {

// The query's lines, each with its line end: status, figures, each GPU, then
// the suggestion block after an empty line.
std::vector<std::string> QueryText(const models::SystemStats& stats);

// The suggestions block; empty for no suggestions.
std::string SuggestionBlock(const std::vector<models::Suggestion>& suggestions);

}  // namespace kessnar::report
