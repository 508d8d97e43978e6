#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "hardware/provider.hpp"
#include "models/stats.hpp"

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
class Monitor {
 public:
  // Never ask for suggestions; applied right after construction.
  void DisableSuggestions();
  // After the summary line of the first check, and of every check whose
  // probe failures differ from the previous one's, print the diagnostic block.
  void EnableExplain();
  // Replaces the outputs and clocks (tests).
  void SetLoopEnv(LoopEnv env);
  // Runs `hook` with the snapshot of every check of the loop, after its line.
  void OnEachCheck(std::function<void(const models::SystemStats&)> hook);

  // One measurement of the whole machine; failed probes leave their values out.
  models::SystemStats CollectSnapshot() const;

  // Prints the start line, then checks once per interval until `ctx` is
  // cancelled. Fails only for an interval that is not positive.
  base::Status Start(const std::stop_token& ctx);

  // One check of the loop: snapshot, status and VRAM alerts, summary line.
  void checkResources();
  void reportTransition(std::string_view status);
  void reportVRAMTransition(models::Resource vram);

 private:
  friend Monitor NewMonitor(hardware::HardwareProvider& p, base::Duration interval);
  friend Monitor NewMonitorWithSwap(hardware::HardwareProvider& p, base::Duration interval);
  Monitor(hardware::HardwareProvider& p, base::Duration interval, bool swap);

  std::vector<models::Suggestion> collectSuggestions(
      std::string_view status, const std::vector<models::ActiveModel>& active,
      std::vector<models::ProbeOutcome>& probes) const;
  void writeAlert(std::string_view text);

  hardware::HardwareProvider& provider;
  base::Duration interval;
  std::string lastStatus;
  bool withSwap = false;
  bool noSuggest = false;
  bool explain = false;
  std::optional<std::string> lastFailures;
  bool vramAvailKnown = false;
  bool vramAvailable = false;
  LoopEnv env;
  std::function<void(const models::SystemStats&)> checkHook;
};

Monitor NewMonitor(hardware::HardwareProvider& p, base::Duration interval);
// The same, measuring swap in every snapshot.
Monitor NewMonitorWithSwap(hardware::HardwareProvider& p, base::Duration interval);

// The busiest GPU (highest Percentage, the first of equals); `gpus` is not empty.
const models::GPU& worstGPU(const std::vector<models::GPU>& gpus);
// The resource, or three zeros when it is absent.
models::Resource derefResource(const std::optional<models::Resource>& r);

// "Diagnostic :" and its lines: each failed source ("  GPU (nvidia-smi) :
// cause"), then what set the status.
std::string DiagnosticBlock(const models::SystemStats& stats);
// The lines of the failed sources alone.
std::string FailureLines(const models::SystemStats& stats);
// The JSON members the explanation adds: "diagnostics" and "status_reasons".
void AddExplanation(base::json::Object& document, const models::SystemStats& stats);

// Summary-line fields.
std::string formatMem(const std::optional<models::Resource>& r);
std::string formatCPU(const models::Resource& r);
std::string formatTemps(const std::vector<models::TempSensor>& temps);

}  // namespace kessnar::monitor
