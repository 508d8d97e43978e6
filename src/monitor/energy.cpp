/*
 * Keeps a running energy total per GPU, matched by index from one check to the next. The first
 * usable reading opens a track at 0 J and only sets the baseline; later ones add the energy since
 * the previous reading, and the total is written back into the GPU.
 */
#include "monitor/energy.hpp"

#include <algorithm>

namespace kessnar::monitor {

namespace {

// The energy between two checks: the counter's rise, or its new value after
// a reset; without counters, the mean of the two power readings over the time.
std::optional<double> EnergyBetween(const std::optional<double>& lastCounter,
                                    const std::optional<double>& counter,
                                    const std::optional<double>& lastPower,
                                    const std::optional<double>& power, double seconds) {
  // A rise from 500 to 530 adds 30; a fall from 500 to 20 adds 20.
  if (lastCounter && counter) return *counter >= *lastCounter ? *counter - *lastCounter : *counter;
  if (lastPower && power) return (*lastPower + *power) / 2 * seconds;
  return std::nullopt;
}

}  // namespace

void EnergyMeter::Add(std::vector<models::GPU>& gpus, Time now) {
  for (models::GPU& gpu : gpus) {
    // The track stays untouched, so the next usable reading covers the whole gap.
    if (!gpu.EnergyJ && !gpu.PowerW) continue;
    auto track = std::ranges::find(tracks_, gpu.Index, &Track::index);
    if (track == tracks_.end()) {
      tracks_.push_back({.index = gpu.Index,
                         .counterJ = gpu.EnergyJ,
                         .powerW = gpu.PowerW,
                         .at = now,
                         .totalJ = 0,
                         .integrated = !gpu.EnergyJ});
      track = std::prev(tracks_.end());
    } else {
      const double seconds = std::chrono::duration<double>(now - track->at).count();
      const auto added = EnergyBetween(track->counterJ, gpu.EnergyJ, track->powerW, gpu.PowerW,
                                       std::max(seconds, 0.0));
      if (added) {
        track->totalJ += *added;
        // Once set, the mark stays, since part of the total is then an estimate.
        if (!(track->counterJ && gpu.EnergyJ)) track->integrated = true;
      }
      track->counterJ = gpu.EnergyJ;
      track->powerW = gpu.PowerW;
      track->at = now;
    }
    gpu.SessionEnergyJ = track->totalJ;
    gpu.SessionEnergyIntegrated = track->integrated;
  }
}

}  // namespace kessnar::monitor
