/*
 * Turns raw Windows readings (system times, a process snapshot, thermal zones, GPU memory
 * counters) into the records the probes return. Per-process VRAM takes the longest path: counter
 * instance names are parsed into a pid and an adapter LUID, matched with the display adapters,
 * summed per pid, then merged into lists that lack figures. WmiThermalZone and WddmVRAM both
 * remember a source that proved absent, but the first only reports it and reads again on each
 * Fetch, while the second holds back its own calls until its retry delay is due.
 */
#include "hardware/windows/windows_native.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "hardware/runner.hpp"
#include "hardware/windows/powershell.hpp"

namespace kessnar::hardware {

using base::fail;
using base::Result;

namespace {

constexpr std::int64_t defaultProcessCount = 5;

// Larger working set first; the lower pid first among equals.
bool ranksBefore(const platform::ProcessMemory* a, const platform::ProcessMemory* b) {
  if (a->workingSetBytes != b->workingSetBytes) return a->workingSetBytes > b->workingSetBytes;
  // std::partial_sort is not stable, so without this tie-break processes with equal working sets
  // could swap places, or drop in and out of the list, between runs.
  return a->pid < b->pid;
}

// Folds only the ASCII letters of the tail, whatever the locale, so ".EXE" and ".Exe" match. The
// constant has to stay lower case, since only the name's side is folded.
bool endsWithExe(std::string_view name) {
  constexpr std::string_view exe = ".exe";
  if (name.size() < exe.size()) return false;
  const std::string_view tail = name.substr(name.size() - exe.size());
  return std::ranges::equal(tail, exe, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Reads the whole of `text` as a number in `base`.
template <class T>
std::optional<T> parseNumber(std::string_view text, int base) {
  T value{};
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops quietly at the first character it cannot use, so the end check is what
  // refuses "12x". A value too large for T, such as 4294967296 for 32 bits, comes back as a fault.
  if (text.empty() || fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes `prefix` then the digits up to the next '_' (or the end) off `rest`.
std::optional<std::string_view> field(std::string_view& rest, std::string_view prefix) {
  // On a wrong prefix `rest` is left as it was. An empty run of digits is still returned here and
  // refused later by parseNumber.
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  // Without a further '_' find gives npos, which min brings back to the length of the text.
  const std::size_t end = std::min(rest.find('_'), rest.size());
  const std::string_view digits = rest.substr(0, end);
  rest.remove_prefix(end);
  return digits;
}

// The instance name carries no vendor, so the LUID, both halves of it, is the link to the adapter.
// An instance whose LUID is not in the list counts as not NVIDIA.
bool isNvidia(const GPUCounterInstance& instance,
              std::span<const platform::DisplayAdapter> adapters) {
  return std::ranges::any_of(adapters, [&](const platform::DisplayAdapter& adapter) {
    return adapter.vendorId == nvidiaVendorId && adapter.luidHigh == instance.luidHigh &&
           adapter.luidLow == instance.luidLow;
  });
}

}  // namespace

// ---- CPU load ----------------------------------------------------------------

CPUTimes cpuTimesOf(const platform::SystemTimes& times) {
  // Adding idle to the total would count it twice: with kernel 80, of which idle 60, and user 20,
  // the total is 100 and 40 of it is busy.
  return {.total = times.kernel + times.user, .idle = times.idle};
}

CPUSampler systemTimesSampler(const std::function<Result<platform::SystemTimes>()>& read,
                              CPUSampler::Sleeper sleep) {
  return CPUSampler(
      [read]() -> Result<CPUTimes> {
        // `read` is captured by value because the sampler outlives this call, while the reference
        // may be to the temporary made for the default argument.
        const auto times = read();
        if (!times) return fail(times.error());
        return cpuTimesOf(*times);
      },
      "GetSystemTimes: aucun temps écoulé", std::move(sleep));
}

// ---- Processes -------------------------------------------------------------------

std::string processNameOf(const platform::ProcessMemory& process) {
  // Both conditions matter: another process with an empty image name keeps an empty name.
  if (process.pid == 0 && process.imageName.empty()) return "Idle";
  std::string_view name = process.imageName;
  // The folder goes first, then the suffix: "C:\Tools\App.EXE" becomes "App.EXE", then "App".
  if (const auto slash = name.rfind('\\'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (endsWithExe(name)) name.remove_suffix(4);
  return std::string(name);
}

std::vector<models::Process> topByWorkingSet(std::span<const platform::ProcessMemory> snapshot,
                                             std::int64_t n) {
  // The sign is tested before the cast, which would turn a negative n into a huge count.
  const std::size_t count = static_cast<std::size_t>(n > 0 ? n : defaultProcessCount);
  std::vector<const platform::ProcessMemory*> ranked;
  ranked.reserve(snapshot.size());
  // Ranks pointers so that sorting moves no names; they stay valid only as long as the caller's
  // snapshot.
  for (const platform::ProcessMemory& process : snapshot) ranked.push_back(&process);
  // The limit keeps `last` inside the vector when fewer processes exist than were asked for.
  const auto last = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(count, ranked.size()));
  std::partial_sort(ranked.begin(), last, ranked.end(), ranksBefore);

  std::vector<models::Process> processes;
  processes.reserve(static_cast<std::size_t>(last - ranked.begin()));
  for (auto it = ranked.begin(); it != last; ++it) {
    // A VRAMMB of -1 means not available, the mark fillVRAM looks for.
    processes.push_back({.PID = (*it)->pid,
                         .Name = processNameOf(**it),
                         .VRAMMB = -1,
                         .RAMMB = static_cast<double>((*it)->workingSetBytes) / models::bytesPerMB,
                         .SwapMB = 0});
  }
  return processes;
}

Result<std::vector<models::Process>> nativeTopProcesses(std::int64_t n) {
  const auto snapshot = platform::ProcessSnapshot();
  if (!snapshot) return fail(snapshot.error());
  return topByWorkingSet(*snapshot, n);
}

// ---- Thermal zones --------------------------------------------------------------

Result<std::vector<models::TempSensor>> thermalZoneSensors(std::span<const double> tenthsKelvin) {
  // What an empty PowerShell output meant; Wine's WMI answers so.
  if (tenthsKelvin.empty()) return fail("WMI thermal zone: aucune zone");
  const auto celsius = hottestZoneCelsius(tenthsKelvin);
  if (!celsius) return fail(celsius.error());
  return thermalZoneSensor(*celsius);
}

WmiThermalZone::WmiThermalZone(Reader read) : read_(std::move(read)) {
  // Tests the member, not the parameter, which has been moved from by now.
  if (!read_) read_ = [] { return platform::ThermalZoneTemperatures(defaultToolTimeout); };
}

// Each call rewrites gone_, so Gone() speaks of the latest Fetch only. WMI answering with readings
// that cannot be used counts as gone too, like WMI being absent.
Result<std::vector<models::TempSensor>> WmiThermalZone::Fetch() {
  const platform::ThermalZoneReadings readings = read_();
  if (!readings.tenthsKelvin) {
    gone_ = !readings.mayAnswerLater;
    return fail(readings.tenthsKelvin.error());
  }
  auto sensors = thermalZoneSensors(*readings.tenthsKelvin);
  // Zones and their readability are the firmware's: they do not change while we run.
  gone_ = !sensors;
  return sensors;
}

// ---- Per-process VRAM on WDDM ---------------------------------------------------

std::optional<GPUCounterInstance> parseGPUCounterInstance(std::string_view name) {
  // Each call takes its part off the front of `rest`, so the four must run in the order of the
  // name. The header's example gives pid 1234, high 0, low 0xC6A6 and adapter 0.
  std::string_view rest = name;
  const auto pid = field(rest, "pid_");
  const auto high = field(rest, "_luid_0x");
  const auto low = field(rest, "_0x");
  const auto phys = field(rest, "_phys_");
  // Whatever follows the adapter number is left to later Windows versions.
  if (!pid || !high || !low || !phys) return std::nullopt;
  // Unsigned, so that no sign is taken.
  const auto pidValue = parseNumber<std::uint32_t>(*pid, 10);
  // The "0x" was taken off with the prefix, because from_chars does not accept it in base 16.
  const auto highValue = parseNumber<std::uint32_t>(*high, 16);
  const auto lowValue = parseNumber<std::uint32_t>(*low, 16);
  const auto physValue = parseNumber<std::uint32_t>(*phys, 10);
  if (!pidValue || !highValue || !lowValue || !physValue) return std::nullopt;
  return GPUCounterInstance{.pid = *pidValue,
                            .luidHigh = *highValue,
                            .luidLow = *lowValue,
                            .physicalAdapter = *physValue};
}

std::map<std::int64_t, double> nvidiaLocalUsageByPID(
    std::span<const platform::CounterValue> counters,
    std::span<const platform::DisplayAdapter> adapters) {
  std::map<std::int64_t, double> vramByPID;
  for (const platform::CounterValue& counter : counters) {
    const auto instance = parseGPUCounterInstance(counter.instance);
    if (!instance || !isNvidia(*instance, adapters)) continue;
    // A new pid starts from zero, and later instances add to it: 1 MB on one physical adapter and
    // 3 MB on another give 4 MB.
    vramByPID[instance->pid] += counter.value / models::bytesPerMB;
  }
  return vramByPID;
}

void fillVRAM(std::vector<models::Process>& processes,
              const std::map<std::int64_t, double>& vramByPID) {
  std::unordered_set<std::int64_t> filled;
  std::vector<models::Process> kept;
  kept.reserve(processes.size());
  for (models::Process& process : processes) {
    // An entry that already has a figure, zero included, skips the lookup and is kept as it is.
    const auto figure = process.VRAMMB < 0 ? vramByPID.find(process.PID) : vramByPID.end();
    if (figure != vramByPID.end()) {
      // The figure is a total for the pid, so a second entry would show it twice. Pid 10 listed
      // twice at -1 with a figure of 300 leaves one entry of 300; without a figure both entries
      // stay.
      if (!filled.insert(process.PID).second) continue;
      process.VRAMMB = figure->second;
    }
    kept.push_back(std::move(process));
  }
  processes = std::move(kept);
}

void fillHolderVRAM(std::vector<models::VRAMHolder>& holders,
                    const std::map<std::int64_t, double>& vramByPID) {
  std::map<std::int64_t, int> gpusOfPID;
  // The counts must be complete before any holder is filled. Entries with known memory count too,
  // so a pid known on one GPU and unknown on another is not given the total.
  for (const models::VRAMHolder& holder : holders) ++gpusOfPID[holder.PID];
  for (models::VRAMHolder& holder : holders) {
    if (holder.MemoryMB || gpusOfPID[holder.PID] != 1) continue;
    const auto figure = vramByPID.find(holder.PID);
    if (figure == vramByPID.end()) continue;
    holder.MemoryMB = figure->second;
    holder.Source = std::string(models::HolderGPUCounters);
  }
}

WddmVRAM::WddmVRAM(CounterReader counters, AdapterReader adapters, const RetryClock& clock)
    : counters_(std::move(counters)), adapters_(std::move(adapters)), retry_(clock) {}

base::Error WddmVRAM::waiting(const base::Error& gone) const {
  return base::Error(gone.message() + " (" + retry_.Next() + ")");
}

base::Result<std::map<std::int64_t, double>> WddmVRAM::usage() {
  // While the delay runs, the remembered error is returned and neither reader is called.
  if (gone_ && !retry_.Due()) return fail(waiting(*gone_));
  const platform::GPUCounterReadings counters = counters_();
  if (!counters.values) {
    // A passing failure leaves gone_ and the delay alone, so the next call asks again.
    if (counters.mayAnswerLater) return fail(counters.values.error());
    gone_ = counters.values.error();
    // Recorded before waiting() builds its message, which takes the time of the next attempt from
    // retry_.
    retry_.Failed();
    return fail(waiting(counters.values.error()));
  }
  gone_.reset();
  retry_.Reset();
  const auto adapters = adapters_();
  if (!adapters) return fail(adapters.error());
  // Without this check the result would be an empty map, and the callers would report success with
  // nothing filled in.
  if (std::ranges::none_of(*adapters, [](const platform::DisplayAdapter& adapter) {
        return adapter.vendorId == nvidiaVendorId;
      })) {
    return fail("DXGI: aucun adaptateur NVIDIA");
  }
  return nvidiaLocalUsageByPID(*counters.values, *adapters);
}

base::Status WddmVRAM::Fill(std::vector<models::Process>& processes) {
  // Also true of an empty list, which therefore costs no counter read.
  if (std::ranges::none_of(processes, [](const models::Process& p) { return p.VRAMMB < 0; })) {
    return {};
  }
  auto byPID = usage();
  if (!byPID) return fail(byPID.error());
  // Reached only once usage() has succeeded, so a failure leaves the list untouched.
  fillVRAM(processes, *byPID);
  return {};
}

base::Status WddmVRAM::Fill(std::vector<models::VRAMHolder>& holders) {
  if (std::ranges::all_of(holders,
                          [](const models::VRAMHolder& h) { return h.MemoryMB.has_value(); })) {
    return {};
  }
  auto byPID = usage();
  if (!byPID) return fail(byPID.error());
  fillHolderVRAM(holders, *byPID);
  return {};
}

}  // namespace kessnar::hardware
