/*
 * Measures a Linux machine by parsing small files under a movable /proc and /sys, and by running
 * chains of sources for NVIDIA GPUs. Free functions turn file text into numbers and sensors; the
 * provider's methods combine them and note failed sources in failures_. GetGPUList also stores the
 * NVIDIA indexes and the first index left for kernel cards, which VRAMHolders and
 * DeviceFileHolders reuse, so it has to run before them. After BeginSnapshot, the probes share one
 * reading of the DRM cards and of their clients until the next snapshot.
 */
#include "hardware/linux/linux_provider.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "hardware/nvidia/device_files.hpp"
#include "hardware/nvidia/smi.hpp"
#include "platform/process.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::hardware {

namespace fs = std::filesystem;
using base::fail;
using procfs::NumberedEntries;
using procfs::ParseUnsigned;
using procfs::ReadMilliCelsius;
using procfs::ReadSmallFile;
using procfs::ReadTrimmed;
using procfs::Words;

namespace {

constexpr std::string_view gpuTool = "nvidia-smi";
// Used when TopProcesses is asked for zero or a negative number.
constexpr std::size_t defaultTopCount = 5;
// Compared exactly with each hwmon chip's name file; a chip with another name never counts as a
// CPU, which leaves the thermal zones as fallback.
constexpr std::array<std::string_view, 4> cpuChips{"coretemp", "k10temp", "zenpower",
                                                   "cpu_thermal"};

// The conversion to double comes before the multiplication, so a huge kB count cannot wrap around
// in 64 bits.
double KBToMB(std::uint64_t kb) { return static_cast<double>(kb) * 1024.0 / models::bytesPerMB; }

// "Key:   12345 kB" lines of /proc/meminfo.
Result<std::uint64_t> MeminfoField(std::string_view meminfo, std::string_view key) {
  for (std::string_view line : base::Split(meminfo, '\n')) {
    // The colon keeps a key from matching a longer field that starts with it: "Swap" would not
    // match "SwapTotal:". A line that is the key alone gives an empty substring and is skipped as
    // well.
    if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") continue;
    const auto words = Words(line.substr(key.size() + 1));
    // The first line with the key decides: an empty or unreadable value ends the search with the
    // error below.
    if (words.empty()) break;
    if (auto value = ParseUnsigned(words.front())) return *value;
    break;
  }
  return fail("/proc/meminfo: champ " + std::string(key) + " absent ou invalide");
}

// Both in kB, as meminfo gives them; free is MemAvailable for RAM and SwapFree for swap.
struct MemoryPair {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

// Takes both fields from one reading of the file, so that they describe the same moment; the first
// field that is missing or invalid gives the error.
Result<MemoryPair> ReadMeminfoPair(const fs::path& proc, std::string_view totalKey,
                                   std::string_view freeKey) {
  const auto meminfo = ReadSmallFile(proc / "meminfo");
  if (!meminfo) return fail("/proc/meminfo illisible");
  auto total = MeminfoField(*meminfo, totalKey);
  if (!total) return fail(total.error());
  auto free = MeminfoField(*meminfo, freeKey);
  if (!free) return fail(free.error());
  return MemoryPair{*total, *free};
}

// The total must not be zero, since the percentage divides by it; GetRAM and GetSwap turn that
// case into an error first. A total of 1000 kB with 250 free gives 750 used, or 75 %.
models::Resource UsedOfTotal(const MemoryPair& pair) {
  // The subtraction is unsigned: without the clamp, a free figure above the total would wrap to an
  // enormous use instead of giving 0.
  const std::uint64_t used = pair.total - std::min(pair.free, pair.total);
  const double usedMB = KBToMB(used);
  const double totalMB = KBToMB(pair.total);
  return {.UsedMB = usedMB, .TotalMB = totalMB, .Percentage = usedMB / totalMB * 100};
}

// "cpu  user nice system idle iowait irq softirq steal guest guest_nice"; guest
// time is already counted in user and nice, so the sum stops at steal. Idle
// counts idle and iowait.
std::optional<CPUTimes> ParseCPULine(std::string_view line) {
  const auto words = Words(line);
  constexpr std::size_t first = 1, idleField = 4, iowaitField = 5, stealField = 8;
  // The four counters up to idle are required, the later ones optional. The exact name rejects the
  // per-core lines such as "cpu0".
  if (words.size() <= idleField || words.front() != "cpu") return std::nullopt;
  CPUTimes times;
  // For "cpu 100 0 50 800 50 0 0 0 30 0" the total is 1000 and idle is 850; the guest value 30
  // lies past steal and is not added. One unreadable counter voids the whole line, as a partial
  // sum would distort the share computed from it.
  for (std::size_t i = first; i < words.size() && i <= stealField; ++i) {
    const auto value = ParseUnsigned(words[i]);
    if (!value) return std::nullopt;
    times.total += *value;
    if (i == idleField || i == iowaitField) times.idle += *value;
  }
  return times;
}

// A reading as the probe gives it; the engine adds status and thresholds.
models::TempSensor Sensor(std::string name, std::string label, double tempC) {
  models::TempSensor sensor;
  sensor.Name = std::move(name);
  sensor.Label = std::move(label);
  sensor.TempC = tempC;
  return sensor;
}

struct Reading {
  std::string label;
  double tempC = 0;
};

// The chip's hottest tempN_input, labelled by tempN_label when it has one;
// its "Composite" reading instead when asked and present.
std::optional<Reading> ChipReading(const fs::path& chip, bool preferComposite) {
  std::optional<Reading> hottest;
  for (const auto& [number, input] : NumberedEntries(chip, "temp", "_input")) {
    const auto tempC = ReadMilliCelsius(input);
    if (!tempC) continue;
    const std::string channel = "temp" + std::to_string(number);
    std::string label = ReadTrimmed(chip / (channel + "_label")).value_or("");
    // A missing or empty label file leaves the channel's own name, such as "temp1".
    if (label.empty()) label = channel;
    // Returns at once, even if a hotter channel was already seen: with Composite at 40 and another
    // sensor at 55, the result is 40 when Composite is preferred and 55 otherwise.
    if (preferComposite && label == "Composite") return Reading{label, *tempC};
    if (!hottest || *tempC > hottest->tempC) hottest = Reading{std::move(label), *tempC};
  }
  return hottest;
}

struct Chip {
  std::string name;
  fs::path dir;
};

std::vector<Chip> HwmonChips(const fs::path& sys) {
  std::vector<Chip> chips;
  for (auto& [number, dir] : NumberedEntries(sys / "class" / "hwmon", "hwmon")) {
    // Callers pick chips by name, so one without a readable name is left out.
    if (auto name = ReadTrimmed(dir / "name")) chips.push_back({std::move(*name), std::move(dir)});
  }
  return chips;
}

// The fallback of CPUSensor when no known CPU chip gives a reading.
std::optional<models::TempSensor> HottestThermalZone(const fs::path& sys) {
  std::optional<models::TempSensor> hottest;
  for (const auto& [number, zone] : NumberedEntries(sys / "class" / "thermal", "thermal_zone")) {
    const auto tempC = ReadMilliCelsius(zone / "temp");
    // Comparing before the type file is read means that only a new maximum costs a second read; on
    // a tie the earlier zone stays.
    if (!tempC || (hottest && *tempC <= hottest->TempC)) continue;
    const std::string type = ReadTrimmed(zone / "type").value_or(zone.filename().string());
    hottest = Sensor("CPU", "thermal zone " + type, *tempC);
  }
  return hottest;
}

// A process in the running for the top list; the size stays in pages until the final list is
// built.
struct Candidate {
  std::int64_t pid = 0;
  std::uint64_t residentPages = 0;
  std::string name;
};

// Larger resident set first; the lower pid first among equals.
bool RanksBefore(const Candidate& a, const Candidate& b) {
  if (a.residentPages != b.residentPages) return a.residentPages > b.residentPages;
  return a.pid < b.pid;
}

// The second field of /proc/<pid>/statm: resident pages.
std::optional<std::uint64_t> ResidentPages(const fs::path& processDir) {
  const auto statm = ReadSmallFile(processDir / "statm");
  if (!statm) return std::nullopt;
  const auto words = Words(base::TrimSpace(*statm));
  // The first field is the total program size, so a line with a single field has no resident
  // figure.
  if (words.size() < 2) return std::nullopt;
  return ParseUnsigned(words[1]);
}

// Drops only the line feed that the kernel appends; spaces that belong to the name stay.
std::optional<std::string> ProcessName(const fs::path& processDir) {
  auto comm = ReadSmallFile(processDir / "comm");
  if (!comm) return std::nullopt;
  if (comm->ends_with('\n')) comm->pop_back();
  return comm;
}

Result<CPUTimes> ReadCPUTimes(const fs::path& proc) {
  // The aggregate line comes first; the rest of the file is not needed. Ten
  // 20-digit counters make it at most some 230 bytes.
  constexpr std::size_t cpuLineLimit = 512;
  const auto line = procfs::ReadFirstLine(proc / "stat", cpuLineLimit);
  if (!line) return fail("/proc/stat illisible");
  if (auto times = ParseCPULine(*line)) return *times;
  return fail("/proc/stat: ligne cpu invalide: " + base::Quote(*line));
}

std::optional<models::TempSensor> CPUSensor(const fs::path& sys, const std::vector<Chip>& chips) {
  std::optional<models::TempSensor> hottest;
  for (const Chip& chip : chips) {
    // Chips of other devices are passed over here, so a hot drive or network card is never
    // reported as the CPU.
    if (std::ranges::find(cpuChips, chip.name) == cpuChips.end()) continue;
    const auto reading = ChipReading(chip.dir, false);
    if (!reading || (hottest && reading->tempC <= hottest->TempC)) continue;
    hottest = Sensor("CPU", chip.name + " " + reading->label, reading->tempC);
  }
  // Thermal zones are read only when no known chip gave a temperature, even if a zone would be
  // hotter.
  if (hottest) return hottest;
  return HottestThermalZone(sys);
}

std::vector<models::TempSensor> NVMeSensors(const std::vector<Chip>& chips) {
  std::vector<models::TempSensor> sensors;
  for (const Chip& chip : chips) {
    if (chip.name != "nvme") continue;
    const auto reading = ChipReading(chip.dir, true);
    if (!reading) continue;
    std::string model = ReadTrimmed(chip.dir / "device" / "model").value_or("");
    // A drive without a readable model is still listed, under the chip name "nvme".
    sensors.push_back(Sensor("NVMe", model.empty() ? chip.name : model, reading->tempC));
  }
  return sensors;
}

// The driver's PIDs seen from a container's own /proc: the processes are
// the host's, whatever local process has the number.
void hideHostPids(std::vector<models::VRAMHolder>& holders) {
  for (models::VRAMHolder& holder : holders) {
    holder.Visible = false;
    holder.Process.clear();
  }
}

// WSL 2 gives Linux its GPUs through /dev/dxg, beside the tree's /proc.
bool IsWSL(const fs::path& proc) {
  fs::path tree = proc.lexically_normal();
  // A trailing slash leaves an empty last component: "/host/proc/" first becomes "/host/proc",
  // whose parent "/host" then leads to /host/dev/dxg. Without this step the search would go to
  // /host/proc/dev/dxg.
  if (!tree.has_filename()) tree = tree.parent_path();  // "/host/proc/"
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as absent instead of
  // throwing from the constructor.
  return fs::exists(tree.parent_path() / "dev" / "dxg", ec);
}

}  // namespace

// Members are built in the order the class declares them, and this order matters: roots_ comes
// before everything that reads roots_.proc, and nvml_ before the chains whose sources are given
// it. The tool sources capture this and read toolTimeout_ when they run.
LinuxProvider::LinuxProvider(HostRoots roots, std::chrono::milliseconds toolTimeout,
                             std::int64_t pageSize, Sleeper sleep, ProbeMode mode)
    : roots_(std::move(roots)),
      toolTimeout_(toolTimeout),
      pageSize_(pageSize),
      mode_(mode),
      self_(procfs::SelfPid(roots_.proc).value_or(0)),
      foreignPids_(procfs::DriverPidsAreForeign(roots_.proc, platform::OwnPid())),
      onWSL_(IsWSL(roots_.proc)),
      cpu_([proc = roots_.proc] { return ReadCPUTimes(proc); }, "/proc/stat: aucun temps écoulé",
           std::move(sleep)),
      nvml_(platform::OpenNvidiaManagementLibrary,
            [proc = roots_.proc](std::int64_t pid) -> Result<std::string> {
              // Names a process from the same tree as the other probes; the path is captured by
              // value.
              if (auto name = procfs::CommandName(proc, pid)) return std::move(*name);
              return fail("processus " + std::to_string(pid) + " introuvable");
            }),
      gpus_({NvmlSource(nvml_, &NvmlSession::GPUs),
             ToolSource(gpuTool, [this] { return nvidiaGPUList(gpuTool, toolTimeout_); })}),
      gpuTemps_({NvmlSource(nvml_, &NvmlSession::Temps),
                 ToolSource(gpuTool, [this] { return nvidiaTemps(gpuTool, toolTimeout_); })}),
      vramProcesses_(
          {NvmlSource(nvml_, &NvmlSession::VRAMProcesses),
           ToolSource(gpuTool, [this] { return nvidiaComputeApps(gpuTool, toolTimeout_); })}),
      holders_({NvmlSource(nvml_, &NvmlSession::Holders)}) {}

// Hands the result on unchanged and only records an error under its source.
template <class T>
Result<T> LinuxProvider::fromKernel(std::string_view source, Result<T> result) {
  if (!result) failures_.Add(std::string(source), result.error().message());
  return result;
}

void LinuxProvider::StartCPUWindow() { cpu_.StartWindow(); }

Result<models::Resource> LinuxProvider::GetCPU() { return fromKernel("/proc/stat", cpu_.Load()); }

void LinuxProvider::BeginSnapshot() {
  // Stays true from the first call on; later calls only drop the cached readings. Cards and
  // clients go together because the clients were scanned for those very cards.
  inSnapshot_ = true;
  cards_.reset();
  clients_.reset();
}

// The reference is to the stored object, which the next reading overwrites; outside a snapshot
// that is the next call.
const DrmDevices& LinuxProvider::cards() {
  if (!cards_ || !inSnapshot_) cards_ = ReadDrmDevices(roots_.sys);
  return *cards_;
}

const Result<DrmClients>& LinuxProvider::drmClients() {
  // The optional holds a whole Result, so a failed scan is kept too and is not repeated within the
  // snapshot.
  if (!clients_ || !inSnapshot_) clients_ = ScanDrmClients(roots_.proc, cards().vram);
  return *clients_;
}

// The kernel's cards (AMD, Intel) follow NVIDIA's: read from /sys and /proc,
// they serve every probe mode.
Result<std::vector<models::GPU>> LinuxProvider::GetGPUList() {
  auto nvidia = gpus_.Run(mode_, failures_);
  // Cleared before the result is examined: when NVIDIA fails, no index of an earlier list survives
  // and kernel cards are numbered from 0.
  nvidiaIndexes_.clear();
  firstKernelIndex_ = 0;
  if (nvidia) {
    for (const models::GPU& gpu : *nvidia) {
      nvidiaIndexes_.push_back(gpu.Index);
      // One above the highest index, not the number of GPUs: indexes 0 and 2 give 3, so a kernel
      // card cannot collide with GPU 2.
      firstKernelIndex_ = std::max(firstKernelIndex_, gpu.Index + 1);
    }
  }
  return WithKernelGPUs(std::move(nvidia), roots_.proc, cards(), failures_);
}

Result<models::Resource> LinuxProvider::GetRAM() {
  // MemAvailable counts caches the kernel can reclaim as free, which MemFree would not.
  auto memory = ReadMeminfoPair(roots_.proc, "MemTotal", "MemAvailable");
  if (memory && memory->total == 0) memory = fail("/proc/meminfo: MemTotal nul");
  if (!memory) return fromKernel<models::Resource>("/proc/meminfo", fail(memory.error()));
  return UsedOfTotal(*memory);
}

Result<models::Resource> LinuxProvider::GetSwap() {
  auto swap = ReadMeminfoPair(roots_.proc, "SwapTotal", "SwapFree");
  // A machine without swap is an error here, not a resource of 0 out of 0, whose percentage would
  // not be a number.
  if (swap && swap->total == 0) swap = fail("swap non configuré");
  if (!swap) return fromKernel<models::Resource>("/proc/meminfo", fail(swap.error()));
  return UsedOfTotal(*swap);
}

// Each group is optional: a source that gives nothing just adds no sensors, and the call fails
// only when the whole list stays empty. The order is NVIDIA, kernel cards, CPU, then NVMe.
Result<std::vector<models::TempSensor>> LinuxProvider::GetTemps() {
  std::vector<models::TempSensor> sensors;
  if (auto gpus = gpuTemps_.Run(mode_, failures_)) sensors = std::move(*gpus);
  for (auto& card : KernelGPUTemps(cards())) sensors.push_back(std::move(card));
  const std::vector<Chip> chips = HwmonChips(roots_.sys);
  if (auto cpu = CPUSensor(roots_.sys, chips)) sensors.push_back(std::move(*cpu));
  for (auto& nvme : NVMeSensors(chips)) sensors.push_back(std::move(nvme));
  if (sensors.empty()) return fail("aucune température accessible");
  return sensors;
}

Result<std::vector<models::Process>> LinuxProvider::TopProcesses(std::int64_t n) {
  // The count is thus at least 1, which scanProcesses relies on: with 0, an empty heap would count
  // as full and its front would be read.
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : defaultTopCount;
  return fromKernel("/proc", scanProcesses(count));
}

Result<std::vector<models::Process>> LinuxProvider::scanProcesses(std::size_t count) const {
  const std::vector<std::int64_t> spared = procfs::SparedPids(roots_.proc, self_);
  // A min-heap of the best `count` so far: its front is the first to give way.
  std::vector<Candidate> best;
  std::error_code ec;
  fs::directory_iterator it(roots_.proc, ec);
  if (ec) return fail("/proc illisible: " + ec.message());
  // An error while advancing ends the loop, and the processes found so far are still returned.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string dirName = it->path().filename().string();
    if (dirName.empty() ||
        !std::ranges::all_of(dirName, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Processes may end during the scan: whatever can no longer be read is skipped.
    const auto pages = ResidentPages(it->path());
    if (!pages || *pages == 0) continue;  // kernel threads have no resident set
    const auto pid = base::ParseInt(dirName);
    if (!pid || std::ranges::find(spared, *pid) != spared.end()) continue;
    Candidate candidate{.pid = *pid, .residentPages = *pages, .name = {}};
    // Tested before the name is read, so comm is opened only for processes that would enter the
    // list.
    if (best.size() == count && !RanksBefore(candidate, best.front())) continue;
    auto name = ProcessName(it->path());
    // Nothing has been removed from the heap yet, so a process that ends at this point does not
    // cost another its place.
    if (!name) continue;
    candidate.name = std::move(*name);
    if (best.size() == count) {
      // Under RanksBefore the heap's front is the entry that ranks last. With a count of 2 and
      // sizes 50 and 30, a process of 40 takes the place of 30.
      std::ranges::pop_heap(best, RanksBefore);
      best.pop_back();
    }
    best.push_back(std::move(candidate));
    std::ranges::push_heap(best, RanksBefore);
  }
  // Sorting by RanksBefore puts the largest resident set first.
  std::ranges::sort_heap(best, RanksBefore);

  std::vector<models::Process> processes;
  processes.reserve(best.size());
  for (Candidate& c : best) {
    // For example, 2560 pages of 4096 bytes are 10,485,760 bytes.
    const double bytes = static_cast<double>(c.residentPages) * static_cast<double>(pageSize_);
    processes.push_back({.PID = c.pid,
                         .Name = std::move(c.name),
                         .VRAMMB = -1,
                         .RAMMB = bytes / models::bytesPerMB,
                         .SwapMB = 0});
  }
  return processes;
}

Result<std::vector<models::Process>> LinuxProvider::VRAMProcesses() {
  auto driver = vramProcesses_.Run(mode_, failures_);
  // Host PIDs would name, and offer to end, whatever local process has the number.
  if (driver && foreignPids_) driver->clear();
  auto processes = WithKernelVRAMProcesses(std::move(driver), drmClients(), failures_);
  if (processes) {
    const std::vector<std::int64_t> spared = procfs::SparedPids(roots_.proc, self_);
    // Runs on the merged list, so it covers the driver's rows and the kernel's alike.
    std::erase_if(*processes, [&spared](const models::Process& p) {
      return std::ranges::find(spared, p.PID) != spared.end();
    });
  }
  return processes;
}

// NVIDIA's holders, then the kernel cards' (numbered after NVIDIA's GPUs, as
// GetGPUList numbers them); fails only when neither lists any.
Result<models::HolderListing> LinuxProvider::VRAMHolders() {
  models::HolderListing listing;
  auto nvidia = holders_.Run(mode_, failures_);
  if (nvidia) {
    // Unlike VRAMProcesses, this keeps the rows: the memory is still held, only the process cannot
    // be named here.
    if (foreignPids_) hideHostPids(*nvidia);
    // Also true for an empty list, so the note is recorded when WSL reports no holder at all.
    if (onWSL_ && std::ranges::none_of(*nvidia, [](const models::VRAMHolder& h) {
          return h.MemoryMB.has_value();
        })) {
      failures_.Add("WSL",
                    "WSL ne donne pas la mémoire vidéo par processus ; la version Windows de "
                    "kessnar-cli la voit");
    }
    listing.Holders = std::move(*nvidia);
    listing.GPUs = nvidiaIndexes_;
  }
  const DrmDevices& devices = cards();
  // Without such cards the scan of every process's descriptors is avoided.
  if (!devices.vram.empty()) {
    const Result<DrmClients>& clients = drmClients();
    if (clients) {
      std::ranges::move(KernelHolders(*clients, firstKernelIndex_),
                        std::back_inserter(listing.Holders));
      for (std::size_t i = 0; i < devices.vram.size(); ++i) {
        // Uses the same base as KernelHolders above, so rows and GPU list agree: with a base of 2,
        // two cards are 2 and 3.
        listing.GPUs.push_back(firstKernelIndex_ + static_cast<std::int64_t>(i));
      }
    } else {
      failures_.Add(std::string(drmSource), clients.error().message());
    }
  }
  // Tests the GPUs covered, not the holders: a kernel card that nobody uses still makes a valid,
  // empty listing.
  if (!nvidia && listing.GPUs.empty()) return fail(nvidia.error());
  return listing;
}

// NVML tells which device file is whose; without it (nvidia-smi) the files
// are taken to follow the GPUs' order, as the driver numbers them on a host.
std::vector<models::VRAMHolder> LinuxProvider::DeviceFileHolders(
    const models::HolderListing& listed) {
  std::vector<models::VRAMHolder> holders;
  // Depends on the last GetGPUList; with no NVIDIA GPU listed there is nothing to match and the
  // descriptors are not walked.
  if (nvidiaIndexes_.empty()) return holders;
  std::vector<DeviceFileHolding> holdings = ScanNvidiaDeviceFiles(roots_.proc);
  if (holdings.empty()) return holders;
  auto minors = nvml_.MinorNumbers();
  // An empty list can never match the size of nvidiaIndexes_, which is not empty here, so
  // gpuOfDeviceFile falls back to the numbering by order.
  if (!minors) minors = std::vector<std::uint32_t>{};
  const std::vector<std::int64_t> spared = procfs::SparedPids(roots_.proc, self_);
  for (DeviceFileHolding& holding : holdings) {
    const auto gpu = gpuOfDeviceFile(holding.minor, *minors);
    if (!gpu || std::ranges::find(listed.GPUs, *gpu) == listed.GPUs.end() ||
        std::ranges::find(spared, holding.pid) != spared.end())
      continue;
    const bool known = std::ranges::any_of(listed.Holders, [&](const models::VRAMHolder& h) {
      // A hidden holder carries a host PID, so an equal number is no proof of the same process and
      // must not suppress this row.
      return h.Visible && h.PID == holding.pid && h.GPUIndex == *gpu;
    });
    if (known) continue;
    holders.push_back({.PID = holding.pid,
                       .Process = std::move(holding.name),
                       .GPUIndex = *gpu,
                       .Source = std::string(models::HolderDeviceFile)});
  }
  return holders;
}

std::optional<std::int64_t> LinuxProvider::gpuOfDeviceFile(
    std::uint32_t minor, const std::vector<std::uint32_t>& minors) const {
  // The minors are parallel to nvidiaIndexes_: with indexes 0 and 1 and minors 1 and 0,
  // /dev/nvidia1 is GPU 0. A minor missing from a complete list matches no GPU, and the fallback
  // is not tried.
  if (minors.size() == nvidiaIndexes_.size()) {
    const auto found = std::ranges::find(minors, minor);
    if (found == minors.end()) return std::nullopt;
    return nvidiaIndexes_[static_cast<std::size_t>(found - minors.begin())];
  }
  const auto index = static_cast<std::int64_t>(minor);
  if (std::ranges::find(nvidiaIndexes_, index) == nvidiaIndexes_.end()) return std::nullopt;
  return index;
}

containers::Identity LinuxProvider::Identify(std::int64_t pid) {
  return containers::Identify(roots_.proc, pid);
}

}  // namespace kessnar::hardware
