#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/announcer.hpp"
#include "alerts/hooks.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "containers/names.hpp"
#include "hardware/provider.hpp"
#include "inference/model_probe.hpp"
#include "models/stats.hpp"
#include "monitor/energy.hpp"
#include "monitor/settings.hpp"
#include "status/rules.hpp"

namespace kessnar::monitor {

using SteadyTime = std::chrono::steady_clock::time_point;

// The loop's outputs and clocks, replaceable so that tests run on virtual time.
struct LoopEnv {
  // Writes one whole line (line end included) with a single write.
  std::function<void(std::string_view line)> writeLine;
  // Local time for the alert and summary lines.
  std::function<base::LocalTime()> localNow;
  // Wall-clock time for the snapshot's timestamp.
  std::function<base::WallTime()> wallNow;
  // The timer's clock.
  std::function<SteadyTime()> steadyNow;
  // Waits until `deadline` on the steady clock; false when `stop` was
  // requested first.
  std::function<bool(const std::stop_token& stop, SteadyTime deadline)> waitUntil;
};

// Standard output, the OS clocks, and a wait that sees cancellation within a
// tenth of a second.
LoopEnv SystemLoopEnv();

// The engine, one per run: snapshots of the machine and the monitoring loop.
// With `explain`, the diagnostic block follows the summary line of the first
// check and of every check whose probe failures differ from the previous one's.
class Monitor {
 public:
  // Measures through `p` and asks `servers` for their models; both must
  // outlive it. The textfile is left to the caller (NewEngine writes it).
  Monitor(hardware::HardwareProvider& p, inference::ModelProbe& servers, const Settings& settings);

  // Replaces the outputs and clocks (tests).
  void SetLoopEnv(LoopEnv env);
  // Adds `hook`, run with the snapshot of every check of the loop after its
  // line, after the hooks added before it.
  void OnEachCheck(std::function<void(const models::SystemStats&)> hook);
  // Runs `hook` with each announced status and the text of its [ALERTE] line.
  using AnnouncementHook = std::function<void(models::Status status, std::string_view text)>;
  void OnEachAnnouncement(AnnouncementHook hook);

  // One measurement of the whole machine; failed probes leave their values out.
  models::SystemStats CollectSnapshot() const;

  // Prints the start line, then checks once per interval until `ctx` is
  // cancelled. Fails only for an interval that is not positive.
  base::Status Start(const std::stop_token& ctx);

  // One check of the loop: snapshot, status and VRAM alerts, summary line.
  void checkResources();

 private:
  // Whether the holders are shown (the query) or only counted (the loop's
  // lines and the textfile, where a holder without a figure never appears).
  enum class HolderUse : std::uint8_t { Shown, Counted };
  // With `held`, the ratings of the previous checks hold the status (the loop).
  models::SystemStats snapshot(HolderUse holderUse, status::HeldRatings* held) const;
  // The [ALERTE] line of a change once it is announced, and the hooks.
  void announce(const models::SystemStats& stats);
  // Hooks that failed since the last check: in the snapshot's probes, and
  // an [ALERTE] line per hook at most once a minute.
  void reportHookFailures(models::SystemStats& stats);
  void reportVRAMTransition(models::Resource vram);
  std::vector<models::Suggestion> collectSuggestions(
      models::Status status, const std::vector<models::ActiveModel>& active,
      std::vector<models::ProbeOutcome>& probes) const;
  void writeAlert(std::string_view text);
  // The container of each visible holder and of each suggested process, and
  // its name from its engine; why names are missing goes to `probes`.
  void placeInContainers(models::SystemStats& stats,
                         std::vector<models::ProbeOutcome>& probes) const;

  hardware::HardwareProvider& provider;
  inference::ModelProbe& servers;
  base::Duration interval;
  bool withSwap = false;
  bool noSuggest = false;
  // The tools alone list no holders: their outputs stay as they always were.
  bool listHolders = false;
  bool explain = false;
  // The engines' answers, kept from one check to the next.
  mutable containers::NameBook containerNames;
  alerts::Announcer announcer;
  status::HeldRatings heldRatings;
  EnergyMeter energy;
  alerts::Hooks hooks;
  std::vector<std::pair<std::string, SteadyTime>> lastHookAlerts;  // hook, line written at
  std::optional<std::string> lastFailures;
  bool vramAvailKnown = false;
  bool vramAvailable = false;
  LoopEnv env;
  std::vector<std::function<void(const models::SystemStats&)>> checkHooks;
  AnnouncementHook announcementHook;
};

// The engine and what it measures through, built from the settings: the one
// place where the command line becomes a running engine.
struct Engine {
  std::unique_ptr<hardware::HardwareProvider> provider;
  std::unique_ptr<inference::ModelProbe> servers;
  Monitor monitor;
};
Engine NewEngine(const Settings& settings);

}  // namespace kessnar::monitor
