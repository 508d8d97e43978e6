#pragma once

// The servers' models against what the GPU driver sees their processes hold.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::inference {

// A model tells the server's claim from the driver's figure below this share.
inline constexpr double claimMismatchShare = 0.5;
// A claim of at least this share of the model's size is "all in VRAM".
inline constexpr double allInVRAMShare = 0.9;

// Gives each model whose process the driver lists the driver's figure in
// VRAMMB: the server process and its children together when the server has
// one model; for Ollama, whose runners are children holding the memory, the
// runner (the largest claim with the largest runner) becomes the model's PID.
// A process of the tree whose figure the driver does not tell leaves its
// models as they were. ClaimMismatch is set where the server claims (almost)
// all of the model in VRAM and the driver sees less than half of that.
void TieToDriver(std::vector<models::ActiveModel>& active,
                 const std::vector<models::VRAMHolder>& holders,
                 const std::function<std::optional<std::int64_t>(std::int64_t)>& parentPid);

}  // namespace kessnar::inference
