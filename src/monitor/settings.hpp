#pragma once

#include <string>

#include "alerts/hooks.hpp"
#include "base/clock.hpp"
#include "hardware/provider.hpp"
#include "history/recorder.hpp"

namespace kessnar::monitor {

// What the command line asks of the engine, the same for the console and
// the service.
struct Settings {
  base::Duration interval{2 * base::nanosPerSecond};  // between two checks of the loop
  bool swap = false;                                  // swap measured in every snapshot
  bool noSuggest = false;                             // no corrective suggestions
  bool explain = false;                               // diagnostic blocks after the lines
  hardware::ProviderOptions measuring{};              // probe mode, kernel trees
  std::string textfile{};       // Prometheus metrics rewritten at every check of the loop
  alerts::Settings alerts{};    // when a change is announced, and to whom beside the console
  history::Settings history{};  // one JSON line per check of the loop, when a path is given
  // The inference servers to ask (--inference, KESSNAR_INFERENCE); empty: the default list.
  std::string inference{};
};

}  // namespace kessnar::monitor
