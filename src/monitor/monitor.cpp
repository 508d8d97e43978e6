/*
 * Runs the monitoring engine: it measures the machine, decides a status, and reports it on a
 * steady schedule. NewEngine wires the providers, the monitor and its file-writing hooks; Start
 * paces the loop with a Ticker, and checkResources handles one round. Both the loop and
 * CollectSnapshot go through snapshot, which gathers the probe outcomes beside the values, so a
 * failed probe leaves a gap instead of ending the check. The loop alone carries state from check
 * to check: held ratings, energy totals, the last announced conditions and the last failures
 * shown.
 */
#include "monitor/monitor.hpp"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

#include "action/action.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "report/diagnostic.hpp"
#include "report/json.hpp"
#include "report/lines.hpp"
#include "report/prometheus.hpp"
#include "status/rules.hpp"

namespace kessnar::monitor {

using models::Resource;
using std::chrono::steady_clock;

namespace {

// A hook that keeps failing says so in an [ALERTE] line at most this often.
constexpr std::chrono::seconds hookAlertSpacing{60};

// The value of one probe call, its outcome kept in `probes`. A provider
// without source chains still gets its failure shown, without a source name.
template <class Source, class T>
std::optional<T> valueOf(Source& source, std::string_view probe, base::Result<T> result,
                         std::vector<models::ProbeOutcome>& probes) {
  // The source's failures are taken right after its probe ran, so they are filed under this probe.
  // They are kept on success too, when an earlier source failed and a later one answered.
  models::ProbeOutcome outcome{.Probe = std::string(probe),
                               .OK = result.has_value(),
                               .Failures = source.TakeSourceFailures()};
  if (!result && outcome.Failures.empty()) {
    outcome.Failures.push_back({.Source = {}, .Error = result.error().message()});
  }
  probes.push_back(std::move(outcome));
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The busiest GPU (highest Percentage, the first of equals); `gpus` is not empty.
const models::GPU& worstGPU(const std::vector<models::GPU>& gpus) {
  const models::GPU* busiest = &gpus.front();
  for (const models::GPU& gpu : gpus) {
    if (gpu.Percentage > busiest->Percentage) busiest = &gpu;
  }
  return *busiest;
}

// Per GPU, the used memory that the listed holders do not account for.
void countUnclaimed(std::vector<models::GPU>& gpus, const models::HolderListing& listing) {
  for (models::GPU& gpu : gpus) {
    // A GPU absent from the listing keeps its UnattributedMB as it was, because nothing is known
    // about its holders.
    if (std::ranges::find(listing.GPUs, gpu.Index) == listing.GPUs.end()) continue;
    double claimed = 0;
    for (const models::VRAMHolder& holder : listing.Holders) {
      if (holder.GPUIndex == gpu.Index && holder.MemoryMB) claimed += *holder.MemoryMB;
    }
    // With 8000 MB used and holders of 5000 and 2000, 1000 stays unattributed. A holder without a
    // figure adds nothing, so its memory is counted here. The floor at 0 covers holders that add
    // up to more than the GPU reports.
    gpu.UnattributedMB = std::max(gpu.UsedMB - claimed, 0.0);
  }
}

// Whether a GPU's memory rates WARNING or worse.
bool anyGPUUnderPressure(const std::vector<models::GPU>& gpus) {
  for (const status::Rule& rule : status::ResourceRules) {
    if (!rule.perGPU) continue;
    for (const models::GPU& gpu : gpus) {
      if (status::Rate(gpu.Percentage, rule.thresholds) != models::Status::OK) return true;
    }
  }
  return false;
}

// The limits are stored beside the rating so that later readers of the snapshot can show the
// threshold that was applied.
void rateTemperatures(std::vector<models::TempSensor>& sensors) {
  for (models::TempSensor& sensor : sensors) {
    const status::Thresholds limits = status::TempThresholds(sensor.Name);
    sensor.WarnC = limits.warn;
    sensor.CritC = limits.crit;
    sensor.Status = status::RateTemperature(sensor.TempC, limits);
  }
}

// t + d, held at the clock's far end instead of overflowing (an interval of
// billions of seconds is valid).
SteadyTime later(SteadyTime t, base::Duration d) {
  // Compares d with the room left instead of computing t + d first, which would be the overflow
  // itself.
  if (d > SteadyTime::max() - t) return SteadyTime::max();
  return t + d;
}

// Ticks at start + k × period. A tick that falls during a check is held and
// any further ones are dropped, so slow checks run back to back without a
// backlog.
class Ticker {
 public:
  Ticker(SteadyTime start, base::Duration period) : next_(later(start, period)), period_(period) {}

  SteadyTime next() const { return next_; }
  // Steps from the planned tick and not from the present time, so small delays do not add up into
  // drift.
  void take() { next_ = later(next_, period_); }

  // Whether a tick fell by `now`; the ticks up to `now` are used up.
  bool holdPast(SteadyTime now) {
    if (now < next_) return false;
    const auto missed = now - next_;
    // Moves to the first tick after `now`, on the original grid: with next at 10 s, a period of 2
    // s and now at 15 s, 5 s are missed, 4 of them whole periods, so next becomes 16 s. The
    // remainder needs a period other than zero, which Start makes sure of before it builds a
    // Ticker.
    next_ = later(next_ + (missed - missed % period_), period_);
    return true;
  }

 private:
  SteadyTime next_;
  base::Duration period_;
};

// Sleeps in short slices and looks at the token between them. Waking a
// condition variable from a stop_callback would answer sooner, but with the
// mingw runtime tearing such a callback down while it runs can hang for good
// (a lost wake-up in its semaphore).
// A token that can never stop needs no slices: the service then wakes once
// per check.
bool waitOnSteadyClock(const std::stop_token& stop, SteadyTime deadline) {
  const steady_clock::duration slice =
      stop.stop_possible() ? std::chrono::milliseconds(100) : steady_clock::duration::max();
  for (;;) {
    // The stop is looked at before the deadline, so a stop requested by the time the deadline is
    // reached still returns false and no further check starts.
    if (stop.stop_requested()) return false;
    const SteadyTime now = steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - now, slice));
  }
}

}  // namespace

LoopEnv SystemLoopEnv() {
  return LoopEnv{
      .writeLine = [](std::string_view line) { (void)platform::WriteStdout(line); },
      .localNow = [] { return platform::ToLocal(platform::WallNow()); },
      .wallNow = [] { return platform::WallNow(); },
      .steadyNow = [] { return steady_clock::now(); },
      .waitUntil = waitOnSteadyClock,
  };
}

Monitor::Monitor(hardware::HardwareProvider& p, inference::ModelProbe& models,
                 const Settings& settings)
    : provider(p),
      servers(models),
      interval(settings.interval),
      withSwap(settings.swap),
      noSuggest(settings.noSuggest),
      listHolders(settings.measuring.mode != hardware::ProbeMode::Tools),
      explain(settings.explain),
      containerNames(containers::EngineSockets(platform::GetEnv)),
      announcer(settings.alerts.confirm),
      heldRatings(static_cast<double>(settings.alerts.hysteresis)),
      hooks(alerts::Hooks::FromSettings(settings.alerts)),
      env(SystemLoopEnv()) {}

namespace {

// A server list that does not parse does not prevent the engine from being built: the error text
// travels in listFailure and the list stays empty.
inference::ServerProbeOptions ServerOptions(const Settings& settings) {
  inference::ServerProbeOptions options{
      .mode = settings.measuring.mode,
      .servers = {},
      .listFailure = {},
      .processes = inference::SystemProcesses(settings.measuring.procfs),
      .now = {}};
  auto list = settings.inference.empty() ? inference::DefaultServers()
                                         : inference::ParseServerList(settings.inference);
  if (list) {
    options.servers = std::move(*list);
  } else {
    options.listFailure = list.error().message();
  }
  return options;
}

}  // namespace

Engine NewEngine(const Settings& settings) {
  std::unique_ptr<hardware::HardwareProvider> provider = hardware::New(settings.measuring);
  std::unique_ptr<inference::ModelProbe> servers =
      inference::NewModelProbe(ServerOptions(settings));
  // The monitor holds references to the two heap objects, not to the unique_ptrs, so moving the
  // pointers into Engine below leaves the references valid. Engine declares the monitor last, so
  // it is destroyed before what it refers to.
  Monitor monitor(*provider, *servers, settings);
  // Hooks run in the order they are added: the textfile is written before the history line.
  if (!settings.textfile.empty()) monitor.OnEachCheck(report::TextfileWriter(settings.textfile));
  if (!settings.history.path.empty()) monitor.OnEachCheck(history::HistoryWriter(settings.history));
  return Engine{.provider = std::move(provider),
                .servers = std::move(servers),
                .monitor = std::move(monitor)};
}

void Monitor::SetLoopEnv(LoopEnv replacement) { env = std::move(replacement); }

void Monitor::OnEachCheck(std::function<void(const models::SystemStats&)> hook) {
  checkHooks.push_back(std::move(hook));
}

void Monitor::OnEachAnnouncement(AnnouncementHook hook) { announcementHook = std::move(hook); }

models::SystemStats Monitor::CollectSnapshot() const { return snapshot(HolderUse::Shown, nullptr); }

// The order of the steps matters. Holders are tied to the models before they are moved into the
// snapshot, the status is decided once all figures are in place, suggestions depend on that
// status, and containers come last because they are looked up for holders and suggestions alike.
// `probes` grows along the way and is moved in at the end. With `held` null, the rating depends on
// this snapshot alone and no temperature is held.
models::SystemStats Monitor::snapshot(HolderUse holderUse, status::HeldRatings* held) const {
  provider.BeginSnapshot();
  std::vector<models::ProbeOutcome> probes;
  const std::optional<Resource> ram =
      valueOf(provider, models::ProbeRAM, provider.GetRAM(), probes);
  std::vector<models::GPU> gpus = valueOf(provider, models::ProbeGPU, provider.GetGPUList(), probes)
                                      .value_or(std::vector<models::GPU>{});
  const std::optional<Resource> cpu =
      valueOf(provider, models::ProbeCPU, provider.GetCPU(), probes);
  std::optional<Resource> vram;
  if (!gpus.empty()) {
    const models::GPU& busiest = worstGPU(gpus);
    // Copies the figures of the busiest GPU, since `gpus` is moved into the snapshot further down
    // and the reference is not used after that.
    vram = Resource{busiest.UsedMB, busiest.TotalMB, busiest.Percentage};
  }
  std::optional<Resource> swap;
  if (withSwap) swap = valueOf(provider, models::ProbeSwap, provider.GetSwap(), probes);

  models::SystemStats stats;
  stats.Timestamp = env.wallNow();
  // A missing value becomes a default Resource; reportVRAMTransition tells it apart by its zero
  // total.
  stats.Memory = ram.value_or(Resource{});
  stats.VideoMemory = vram.value_or(Resource{});
  stats.CPU = cpu.value_or(Resource{});
  stats.GPUs = std::move(gpus);
  stats.Swap = swap;
  if (auto active = valueOf(servers, models::ProbeModels, servers.GetActiveModels(), probes)) {
    stats.Models = std::move(*active);
  }
  if (auto temps = valueOf(provider, models::ProbeTemps, provider.GetTemps(), probes)) {
    stats.Temps = std::move(*temps);
    rateTemperatures(stats.Temps);
    if (held != nullptr) held->HoldTemperatures(stats.Temps);
  }
  if (listHolders && !stats.GPUs.empty()) {
    if (auto listing =
            valueOf(provider, models::ProbeVRAMHolders, provider.VRAMHolders(), probes)) {
      // Runs before the device file holders are appended, so only the driver's own listing counts
      // as claimed memory.
      countUnclaimed(stats.GPUs, *listing);
      servers.TieToDriver(stats.Models, listing->Holders);
      // Descriptors are looked at only when someone may ask who holds the memory.
      if (explain || (holderUse == HolderUse::Shown && anyGPUUnderPressure(stats.GPUs))) {
        std::ranges::move(provider.DeviceFileHolders(*listing),
                          std::back_inserter(listing->Holders));
      }
      stats.Holders = std::move(listing->Holders);
    }
  }
  stats.Status = held != nullptr ? held->Decide(stats) : status::Decide(stats);
  if (!noSuggest && stats.Status != models::Status::OK) {
    stats.Suggestions = collectSuggestions(stats.Status, stats.Models, probes);
  }
  if (listHolders) placeInContainers(stats, probes);
  stats.Probes = std::move(probes);
  return stats;
}

void Monitor::placeInContainers(models::SystemStats& stats,
                                std::vector<models::ProbeOutcome>& probes) const {
  // These pointers lead into the snapshot's holders and suggestions. Neither vector may grow or be
  // moved until Name has returned.
  std::vector<models::Container*> placed;
  const auto place = [&](std::int64_t pid, std::optional<models::Container>& container,
                         std::int64_t& nsPid) {
    containers::Identity identity = provider.Identify(pid);
    container = std::move(identity.container);
    nsPid = identity.nsPid;
    if (container) placed.push_back(&*container);
  };
  if (stats.Holders) {
    for (models::VRAMHolder& holder : *stats.Holders) {
      if (holder.Visible) place(holder.PID, holder.Container, holder.NSPid);
    }
  }
  for (models::Suggestion& suggestion : stats.Suggestions) {
    // A suggestion without a positive PID names no process to look up.
    if (suggestion.PID > 0) place(suggestion.PID, suggestion.Container, suggestion.NSPid);
  }
  // An outcome is recorded only when Name returns a list; an empty list counts as success.
  if (auto failures = containerNames.Name(placed)) {
    probes.push_back({.Probe = std::string(models::ProbeContainerNames),
                      .OK = failures->empty(),
                      .Failures = std::move(*failures)});
  }
}

// A process listing that fails is recorded in `probes` and treated as empty, so suggestions about
// models can still be made. The order of the result is the order of preference: models, then their
// servers, then other processes.
std::vector<models::Suggestion> Monitor::collectSuggestions(
    models::Status status, const std::vector<models::ActiveModel>& active,
    std::vector<models::ProbeOutcome>& probes) const {
  std::vector<models::Process> vramProcs =
      valueOf(provider, models::ProbeVRAMProcesses, provider.VRAMProcesses(), probes)
          .value_or(std::vector<models::Process>{});
  std::vector<models::Process> ramProcs =
      valueOf(provider, models::ProbeProcesses, provider.TopProcesses(5), probes)
          .value_or(std::vector<models::Process>{});
  // A model partly out of VRAM comes first: unloading it ends the slow mixed run.
  std::vector<models::Suggestion> suggestions = action::ModelSuggestions(active);
  std::ranges::move(action::ServerSuggestions(active, vramProcs), std::back_inserter(suggestions));
  for (models::Suggestion& process : action::NewGenerator(5).Suggest(status, vramProcs, ramProcs)) {
    // Checked against the growing list, so a process already proposed, as a server or by an
    // earlier entry of this loop, is not proposed twice.
    if (!action::alreadySuggested(suggestions, process.PID)) {
      suggestions.push_back(std::move(process));
    }
  }
  return suggestions;
}

// The start line is written even when the interval is then refused. The first check comes one
// interval after the start, not at once. A stop ends the loop with success, and one requested
// during a check takes effect when that check is finished.
base::Status Monitor::Start(const std::stop_token& ctx) {
  env.writeLine(report::EngineStartLine);
  if (interval <= base::Duration::zero()) {
    return base::fail("intervalle de surveillance non positif: " + base::DurationText(interval));
  }
  Ticker ticker(env.steadyNow(), interval);
  bool held = false;
  while (!ctx.stop_requested()) {
    // When `held` is set, holdPast has already used up the missed tick, so the check runs at once
    // and take must not be called again.
    if (!held) {
      if (!env.waitUntil(ctx, ticker.next())) break;
      ticker.take();
    }
    checkResources();
    held = ticker.holdPast(env.steadyNow());
  }
  return {};
}

// What is added to the snapshot must be there before its readers run: energy comes before the
// announcement, which sends the snapshot as JSON, and hook failures come before the summary, the
// diagnostic and the check hooks. Alert lines therefore precede the summary line of the same
// check.
void Monitor::checkResources() {
  models::SystemStats stats = snapshot(HolderUse::Counted, &heldRatings);
  energy.Add(stats.GPUs, env.steadyNow());
  announce(stats);
  reportVRAMTransition(stats.VideoMemory);
  reportHookFailures(stats);
  env.writeLine(report::SummaryLine(stats, env.localNow()));
  if (explain) {
    std::string failures = report::FailureLines(stats);
    // lastFailures starts without a value, which differs even from an empty text, so the first
    // check prints the block when nothing failed.
    if (failures != lastFailures) env.writeLine(report::DiagnosticBlock(stats));
    lastFailures = std::move(failures);
  }
  for (const auto& hook : checkHooks) hook(stats);
}

// Observe has to see the status of every check, changed or not, because it decides when a change
// is confirmed. Without an announcement the method stops there; the reasons and the JSON are built
// only if hooks are configured.
void Monitor::announce(const models::SystemStats& stats) {
  const std::optional<alerts::Announcement> change = announcer.Observe(stats.Status);
  if (!change) return;
  const std::string text = change->previous
                               ? report::StatusChangeText(*change->previous, change->status)
                               : report::InitialStatusText(change->status);
  writeAlert(text);
  if (announcementHook) announcementHook(change->status, text);
  if (hooks.Empty()) return;
  hooks.Announce({.change = *change,
                  .reasons = report::StatusReasons(stats),
                  .time = base::Rfc3339Utc(stats.Timestamp),
                  .snapshot = report::ToJson(stats)});
}

void Monitor::reportHookFailures(models::SystemStats& stats) {
  std::vector<alerts::HookFailure> failures = hooks.TakeFailures();
  if (failures.empty()) return;
  models::ProbeOutcome outcome{
      .Probe = std::string(models::ProbeAlerts), .OK = false, .Failures = {}};
  const SteadyTime now = env.steadyNow();
  for (alerts::HookFailure& failure : failures) {
    auto last =
        std::ranges::find(lastHookAlerts, failure.hook, &std::pair<std::string, SteadyTime>::first);
    // The spacing runs from the last line written, not from the last failure: failures at 0, 20
    // and 60 s write lines at 0 and 60 s.
    if (last == lastHookAlerts.end() || now - last->second >= hookAlertSpacing) {
      writeAlert("Alerte non transmise (" + failure.hook + ") : " + base::Printable(failure.cause));
      if (last == lastHookAlerts.end()) {
        lastHookAlerts.emplace_back(failure.hook, now);
      } else {
        last->second = now;
      }
    }
    // Recorded even when the alert line was held back. The strings are moved out here, so this has
    // to stay after their last use above.
    outcome.Failures.push_back(
        {.Source = std::move(failure.hook), .Error = std::move(failure.cause)});
  }
  stats.Probes.push_back(std::move(outcome));
}

void Monitor::reportVRAMTransition(Resource vram) {
  const bool avail = vram.TotalMB > 0;
  // The first check gets past this test whatever it found, so the starting state is announced too;
  // after that, only a change is.
  if (vramAvailKnown && avail == vramAvailable) return;
  writeAlert(report::VRAMAvailabilityText(avail));
  vramAvailKnown = true;
  vramAvailable = avail;
}

void Monitor::writeAlert(std::string_view text) {
  env.writeLine(report::AlertLine(env.localNow(), text));
}

}  // namespace kessnar::monitor
