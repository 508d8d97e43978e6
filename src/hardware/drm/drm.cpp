#include "hardware/drm/drm.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::hardware {

namespace fs = std::filesystem;
using base::fail;
using base::Result;
using procfs::NumberedEntries;
using procfs::ParseUnsigned;
using procfs::ReadTrimmed;

namespace {

constexpr std::string_view integrated = "GPU intégré sans mémoire vidéo propre";
// Intel places its integrated GPU at this address on every platform.
constexpr std::string_view intelIntegratedSlot = "0000:00:02.0";
// An amdgpu "VRAM" below this is an APU's carve-out of system memory. The
// northbridge voltage tells APUs apart first; this catches those without hwmon.
constexpr std::uint64_t minOwnVRAM = 1024ull * 1024 * 1024;
constexpr std::string_view driDevices = "/dev/dri/";
// µW, µJ and Hz in a W, a J and a MHz: hwmon's units.
constexpr double million = 1e6;
// Beyond any card: a garbled reading, not a measure.
constexpr double maxPowerW = 10'000;
constexpr double maxClockMHz = 10'000;

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::optional<std::uint64_t> ReadUnsigned(const fs::path& path) {
  const auto text = ReadTrimmed(path);
  if (!text) return std::nullopt;
  return ParseUnsigned(*text);
}

// "KEY=value" lines of a uevent file.
std::string UeventField(std::string_view uevent, std::string_view key) {
  for (std::string_view line : base::Split(uevent, '\n')) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(base::TrimSpace(line.substr(key.size() + 1)));
    }
  }
  return {};
}

// The driver bound to the device: its link's last component, else what the
// uevent file says (a copied tree may have lost the link).
std::string DriverName(const fs::path& device, std::string_view uevent) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(device / "driver", ec);
  if (!ec && !target.filename().empty()) return target.filename().string();
  return UeventField(uevent, "DRIVER");
}

// "0x1002" -> "1002".
std::optional<std::string> PCIId(const fs::path& path) {
  const auto text = ReadTrimmed(path);
  if (!text || text->size() != 6 || !text->starts_with("0x")) return std::nullopt;
  std::string id = base::ToLower(text->substr(2));
  if (!std::ranges::all_of(id,
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return id;
}

std::string DeviceName(const fs::path& device) {
  std::string product = ReadTrimmed(device / "product_name").value_or("");
  if (!product.empty()) return product;
  const auto vendor = PCIId(device / "vendor");
  const auto id = PCIId(device / "device");
  if (!vendor || !id) return {};
  return *vendor + ":" + *id;
}

std::optional<fs::path> FirstHwmon(const fs::path& device) {
  auto chips = NumberedEntries(device / "hwmon", "hwmon");
  if (chips.empty()) return std::nullopt;
  return std::move(chips.front().second);
}

// amdgpu gives the northbridge voltage ("vddnb", its in1) on APUs only.
bool HasNorthbridgeVoltage(const std::optional<fs::path>& hwmon) {
  return hwmon && ReadTrimmed(*hwmon / "in1_label") == "vddnb";
}

// The input labelled "edge" (amdgpu's board-level reading), else the first.
std::optional<models::TempSensor> CardTemperature(const std::optional<fs::path>& hwmon,
                                                  std::string_view driver) {
  if (!hwmon) return std::nullopt;
  std::string chip = ReadTrimmed(*hwmon / "name").value_or("");
  if (chip.empty()) chip = driver;
  std::optional<models::TempSensor> first;
  for (const auto& [number, input] : NumberedEntries(*hwmon, "temp", "_input")) {
    const auto tempC = procfs::ReadMilliCelsius(input);
    if (!tempC) continue;
    const std::string channel = "temp" + std::to_string(number);
    std::string label = ReadTrimmed(*hwmon / (channel + "_label")).value_or("");
    if (label.empty()) label = channel;
    const bool edge = label == "edge";
    if (first && !edge) continue;
    first = models::TempSensor{};
    first->Name = "GPU";
    first->Label = chip;
    first->Label.append(" ").append(label);
    first->TempC = *tempC;
    if (edge) break;
  }
  return first;
}

// A whole number of `perUnit`ths of the figure's unit, at most `max` units;
// anything else (negative, fractional, garbled) is no reading.
std::optional<double> ReadScaled(const fs::path& path, double perUnit, double max) {
  const auto raw = ReadUnsigned(path);
  if (!raw) return std::nullopt;
  const double value = static_cast<double>(*raw) / perUnit;
  if (value > max) return std::nullopt;
  return value;
}

// amdgpu's average power; newer chips give only the instantaneous input, as
// Intel's hwmon does.
std::optional<double> Power(const fs::path& hwmon) {
  if (auto average = ReadScaled(hwmon / "power1_average", million, maxPowerW)) return average;
  return ReadScaled(hwmon / "power1_input", million, maxPowerW);
}

// amdgpu calls the limit a cap, Intel's hwmon a max; i915 reads 0 for no limit.
std::optional<double> PowerLimit(const fs::path& hwmon) {
  for (const char* name : {"power1_cap", "power1_max"}) {
    const auto limit = ReadScaled(hwmon / name, million, maxPowerW);
    if (limit && *limit > 0) return limit;
  }
  return std::nullopt;
}

// The fan's speed against its top speed, else (no top speed, or a speed past
// it) the duty of its PWM, 0..255.
std::optional<double> FanPercent(const fs::path& hwmon) {
  const auto rpm = ReadUnsigned(hwmon / "fan1_input");
  const auto top = ReadUnsigned(hwmon / "fan1_max");
  if (rpm && top && *top > 0 && *rpm <= *top) {
    return 100.0 * static_cast<double>(*rpm) / static_cast<double>(*top);
  }
  const auto pwm = ReadScaled(hwmon / "pwm1", 1, 255);
  if (!pwm) return std::nullopt;
  return *pwm * 100 / 255;
}

// The level marked current in a pp_dpm_sclk or pp_dpm_mclk table: the line
// "1: 2100Mhz *" among "0: 500Mhz".
std::optional<double> CurrentDpmLevel(const fs::path& table) {
  const auto text = procfs::ReadSmallFile(table);
  if (!text) return std::nullopt;
  constexpr std::string_view unit = "mhz";
  for (std::string_view line : base::Split(*text, '\n')) {
    const auto words = procfs::Words(line);
    if (words.size() != 3 || words[2] != "*") continue;
    const std::string_view clock = words[1];
    if (clock.size() <= unit.size() ||
        !base::EqualFoldASCII(clock.substr(clock.size() - unit.size()), unit))
      return std::nullopt;
    const auto mhz = ParseUnsigned(clock.substr(0, clock.size() - unit.size()));
    if (!mhz || static_cast<double>(*mhz) > maxClockMHz) return std::nullopt;
    return static_cast<double>(*mhz);
  }
  return std::nullopt;
}

// hwmon gives a clock in Hz (freq1 "sclk", freq2 "mclk"); older kernels only
// the DPM table.
std::optional<double> Clock(const fs::path& device, const std::optional<fs::path>& hwmon,
                            const char* input, const char* table) {
  if (hwmon) {
    if (auto clock = ReadScaled(*hwmon / input, million, maxClockMHz)) return clock;
  }
  return CurrentDpmLevel(device / table);
}

// The same file names whatever the driver: each tells what it has. No
// performance state (power_dpm_force_performance_level is a setting, not a
// state) nor throttling reason has a reliable file.
DrmActivity ReadActivity(const fs::path& device, const std::optional<fs::path>& hwmon) {
  DrmActivity activity{.utilizationPct = ReadScaled(device / "gpu_busy_percent", 1, 100),
                       .memoryUtilizationPct = ReadScaled(device / "mem_busy_percent", 1, 100),
                       .powerW = {},
                       .powerLimitW = {},
                       .energyJ = {},
                       .graphicsClockMHz = Clock(device, hwmon, "freq1_input", "pp_dpm_sclk"),
                       .memoryClockMHz = Clock(device, hwmon, "freq2_input", "pp_dpm_mclk"),
                       .fanPct = {}};
  if (!hwmon) return activity;
  activity.powerW = Power(*hwmon);
  activity.powerLimitW = PowerLimit(*hwmon);
  // The driver's counter, in µJ, since it was loaded.
  activity.energyJ =
      ReadScaled(*hwmon / "energy1_input", million, std::numeric_limits<double>::max());
  activity.fanPct = FanPercent(*hwmon);
  return activity;
}

base::Status ReadAmdgpu(const fs::path& device, const std::optional<fs::path>& hwmon,
                        DrmDevice& card) {
  if (HasNorthbridgeVoltage(hwmon)) return fail(std::string(integrated));
  const auto total = ReadUnsigned(device / "mem_info_vram_total");
  if (!total) return fail("mem_info_vram_total illisible");
  if (*total < minOwnVRAM) return fail(std::string(integrated));
  const auto used = ReadUnsigned(device / "mem_info_vram_used");
  if (!used) return fail("mem_info_vram_used illisible");
  if (*used > *total) return fail("mem_info_vram_used au-delà du total");
  card.vramTotal = *total;
  card.vramUsed = used;
  return {};
}

// xe gives each tile's memory size (under tileN/memory/ in newer kernels,
// directly in tileN/ before); no tile with one: an integrated GPU. Its use
// only the clients tell.
base::Status ReadXe(const fs::path& device, DrmDevice& card) {
  std::uint64_t total = 0;
  for (const auto& [number, tile] : NumberedEntries(device, "tile")) {
    for (const fs::path& file :
         {tile / "memory" / "physical_vram_size_bytes", tile / "physical_vram_size_bytes"}) {
      std::error_code ec;
      if (!fs::exists(file, ec)) continue;
      const auto size = ReadUnsigned(file);
      if (!size) return fail("physical_vram_size_bytes illisible");
      total = SaturatingAdd(total, *size);
      break;
    }
  }
  if (total == 0) return fail(std::string(integrated));
  card.vramTotal = total;
  return {};
}

base::Status ReadCard(const fs::path& device, const std::optional<fs::path>& hwmon,
                      DrmDevice& card) {
  if (card.driver.empty()) return fail("aucun pilote lié");
  if (card.driver == "amdgpu") return ReadAmdgpu(device, hwmon, card);
  if (card.driver == "xe") return ReadXe(device, card);
  if (card.driver == "i915") {
    if (card.slot == intelIntegratedSlot) return fail(std::string(integrated));
    return fail("mémoire locale non exposée par le pilote i915");
  }
  return fail("pilote non pris en charge");
}

std::string Describe(const DrmDevice& card) {
  std::string text = card.card;
  if (card.driver.empty()) return text;
  text += " (" + card.driver;
  if (!card.slot.empty()) text += " " + card.slot;
  return text + ")";
}

// "vram" (amdgpu), "vram0" (xe), "local0" (i915): the device's own memory.
bool IsVRAMRegion(std::string_view region) {
  if (region == "vram") return true;
  for (std::string_view prefix : {"vram", "local"}) {
    if (region.starts_with(prefix) && ParseUnsigned(region.substr(prefix.size()))) return true;
  }
  return false;
}

// "<uint> [KiB|MiB]", bytes without a unit.
std::optional<std::uint64_t> ParseSize(std::string_view value) {
  const auto words = procfs::Words(value);
  if (words.empty() || words.size() > 2) return std::nullopt;
  const auto number = ParseUnsigned(words[0]);
  if (!number) return std::nullopt;
  std::uint64_t unit = 1;
  if (words.size() == 2) {
    if (words[1] == "KiB") {
      unit = 1024;
    } else if (words[1] == "MiB") {
      unit = 1024 * 1024;
    } else {
      return std::nullopt;
    }
  }
  if (*number > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return *number * unit;
}

// "gtt": system memory the device maps, where a model too large for VRAM sits.
bool IsGTTRegion(std::string_view region) { return region == "gtt"; }

// One memory region's figures. drm-memory-<region> is the older name of
// drm-resident-<region>; drm-total-<region> also counts what is not resident.
struct RegionUse {
  std::string region;
  std::optional<std::uint64_t> resident, memory, total;

  std::uint64_t Bytes() const { return resident.value_or(memory.value_or(total.value_or(0))); }
};

std::optional<std::uint64_t>* RegionField(std::vector<RegionUse>& regions, std::string_view key) {
  using Field = std::optional<std::uint64_t> RegionUse::*;
  constexpr std::array<std::pair<std::string_view, Field>, 3> kinds{{
      {"resident-", &RegionUse::resident},
      {"memory-", &RegionUse::memory},
      {"total-", &RegionUse::total},
  }};
  for (const auto& [kind, field] : kinds) {
    if (!key.starts_with(kind)) continue;
    const std::string_view region = key.substr(kind.size());
    if (!IsVRAMRegion(region) && !IsGTTRegion(region)) continue;
    auto it = std::ranges::find(regions, region, &RegionUse::region);
    if (it == regions.end()) {
      it = regions.insert(
          regions.end(),
          {.region = std::string(region), .resident = {}, .memory = {}, .total = {}});
    }
    return &((*it).*field);
  }
  return nullptr;
}

// Which of `devices` the client uses: by PCI address, else the only card of its driver.
std::optional<std::size_t> DeviceOf(const DrmClient& client,
                                    const std::vector<DrmDevice>& devices) {
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!client.pdev.empty()) {
      if (devices[i].slot == client.pdev) return i;
    } else if (devices[i].driver == client.driver) {
      if (match) return std::nullopt;
      match = i;
    }
  }
  return match;
}

// A client counted once: its device and id.
using ClientKey = std::pair<std::size_t, std::uint64_t>;

// What one process's clients hold of one device.
struct DeviceUse {
  std::uint64_t vram = 0;
  std::uint64_t gtt = 0;
};

// The memory of one process's DRM clients by device, each client counted
// once (empty: no client); the VRAM no other process showed before also goes
// to `deviceBytes`.
std::vector<DeviceUse> ProcessUse(const fs::path& processDir, const std::vector<DrmDevice>& devices,
                                  std::set<ClientKey>& seenAll,
                                  std::vector<std::uint64_t>& deviceBytes) {
  std::vector<DeviceUse> bytes;
  const auto links = platform::ReadDirLinks((processDir / "fd").string(), driDevices);
  if (!links) return bytes;  // ended, or another user's
  std::set<ClientKey> seen;
  for (const platform::DirLink& link : *links) {
    const auto text = procfs::ReadSmallFile(processDir / "fdinfo" / link.name);
    if (!text) continue;
    const auto client = ParseDrmFdinfo(*text);
    if (!client) continue;
    const auto device = DeviceOf(*client, devices);
    if (!device) continue;
    // Without an id, descriptors cannot be told apart: each counts.
    const ClientKey key{*device, client->id.value_or(0)};
    if (client->id && !seen.insert(key).second) continue;
    bytes.resize(devices.size());
    bytes[*device].vram = SaturatingAdd(bytes[*device].vram, client->vramBytes);
    bytes[*device].gtt = SaturatingAdd(bytes[*device].gtt, client->gttBytes);
    if (client->id && !seenAll.insert(key).second) continue;
    deviceBytes[*device] = SaturatingAdd(deviceBytes[*device], client->vramBytes);
  }
  return bytes;
}

models::GPU ToGPU(const DrmDevice& card, std::uint64_t used, std::int64_t index) {
  const double usedMB = static_cast<double>(used) / models::bytesPerMB;
  const double totalMB = static_cast<double>(card.vramTotal) / models::bytesPerMB;
  const DrmActivity& activity = card.activity;
  return {.Index = index,
          .UsedMB = usedMB,
          .TotalMB = totalMB,
          .Percentage = usedMB / totalMB * 100,
          .Name = card.name,
          .UtilizationPct = activity.utilizationPct,
          .MemoryUtilizationPct = activity.memoryUtilizationPct,
          .PowerW = activity.powerW,
          .PowerLimitW = activity.powerLimitW,
          .EnergyJ = activity.energyJ,
          .GraphicsClockMHz = activity.graphicsClockMHz,
          .MemoryClockMHz = activity.memoryClockMHz,
          .FanPct = activity.fanPct};
}

struct KernelGPUs {
  std::vector<models::GPU> gpus;
  std::vector<std::string> skipped;
};

KernelGPUs ReadKernelGPUs(const fs::path& proc, const DrmDevices& devices,
                          std::int64_t firstIndex) {
  KernelGPUs kernel{.gpus = {}, .skipped = devices.skipped};
  // Only the clients tell some cards' use: every process is then read.
  Result<DrmClients> clients = DrmClients{};
  if (std::ranges::any_of(devices.vram, [](const DrmDevice& d) { return !d.vramUsed; })) {
    clients = ScanDrmClients(proc, devices.vram);
  }
  for (std::size_t i = 0; i < devices.vram.size(); ++i) {
    const DrmDevice& card = devices.vram[i];
    std::optional<std::uint64_t> used = card.vramUsed;
    // Buffers shared between clients count in each: never past the card's size.
    if (!used && clients) used = std::min(clients->deviceBytes[i], card.vramTotal);
    if (!used) {
      kernel.skipped.push_back(Describe(card) + " ignorée: utilisation de la mémoire illisible: " +
                               clients.error().message());
      continue;
    }
    kernel.gpus.push_back(ToGPU(card, *used, firstIndex++));
  }
  return kernel;
}

}  // namespace

DrmDevices ReadDrmDevices(const fs::path& sys) {
  DrmDevices found;
  for (const auto& [number, dir] : NumberedEntries(sys / "class" / "drm", "card")) {
    const fs::path device = dir / "device";
    const std::string uevent = procfs::ReadSmallFile(device / "uevent").value_or("");
    DrmDevice card{.card = dir.filename().string(),
                   .driver = DriverName(device, uevent),
                   .slot = UeventField(uevent, "PCI_SLOT_NAME"),
                   .name = {}};
    if (card.driver == "nvidia") continue;
    const auto hwmon = FirstHwmon(device);
    if (auto read = ReadCard(device, hwmon, card); !read) {
      found.skipped.push_back(Describe(card) + " ignorée: " + read.error().message());
      continue;
    }
    card.name = DeviceName(device);
    card.temp = CardTemperature(hwmon, card.driver);
    card.activity = ReadActivity(device, hwmon);
    found.vram.push_back(std::move(card));
  }
  return found;
}

std::optional<DrmClient> ParseDrmFdinfo(std::string_view text) {
  DrmClient client;
  std::vector<RegionUse> regions;
  for (std::string_view line : base::Split(text, '\n')) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !line.starts_with("drm-")) continue;
    const std::string_view key = line.substr(4, colon - 4);
    const std::string_view value = base::TrimSpace(line.substr(colon + 1));
    if (key == "driver") {
      client.driver = value;
    } else if (key == "pdev") {
      client.pdev = value;
    } else if (key == "client-id") {
      client.id = ParseUnsigned(value);
    } else if (auto* field = RegionField(regions, key)) {
      *field = ParseSize(value);
    }
  }
  if (client.driver.empty()) return std::nullopt;
  for (const RegionUse& use : regions) {
    std::uint64_t& sum = IsGTTRegion(use.region) ? client.gttBytes : client.vramBytes;
    sum = SaturatingAdd(sum, use.Bytes());
  }
  return client;
}

Result<DrmClients> ScanDrmClients(const fs::path& proc, const std::vector<DrmDevice>& devices) {
  DrmClients clients{
      .processes = {}, .holdings = {}, .deviceBytes = std::vector<std::uint64_t>(devices.size())};
  if (devices.empty()) return clients;
  std::set<ClientKey> seenAll;
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return fail("/proc illisible: " + ec.message());
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto pid = ParseUnsigned(it->path().filename().string());
    if (!pid || *pid > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      continue;
    const auto held = ProcessUse(it->path(), devices, seenAll, clients.deviceBytes);
    std::uint64_t bytes = 0;
    bool holdsAny = false;
    for (const DeviceUse& use : held) {
      bytes = SaturatingAdd(bytes, use.vram);
      holdsAny = holdsAny || use.vram > 0 || use.gtt > 0;
    }
    if (!holdsAny) continue;
    auto comm = procfs::ReadSmallFile(it->path() / "comm");
    if (!comm) continue;  // ended meanwhile
    if (comm->ends_with('\n')) comm->pop_back();
    const auto id = static_cast<std::int64_t>(*pid);
    for (std::size_t device = 0; device < held.size(); ++device) {
      if (held[device].vram == 0 && held[device].gtt == 0) continue;
      clients.holdings.push_back({.pid = id,
                                  .name = *comm,
                                  .device = device,
                                  .vramBytes = held[device].vram,
                                  .gttBytes = held[device].gtt});
    }
    // Only VRAM makes a process worth ending under VRAM pressure.
    if (bytes == 0) continue;
    clients.processes.push_back({.PID = id,
                                 .Name = std::move(*comm),
                                 .VRAMMB = static_cast<double>(bytes) / models::bytesPerMB,
                                 .RAMMB = -1,
                                 .SwapMB = 0});
  }
  std::ranges::sort(clients.processes, {}, &models::Process::PID);
  // One holding per process and device, the devices of a process in order.
  std::ranges::sort(clients.holdings, {},
                    [](const DrmHolding& h) { return std::pair(h.pid, h.device); });
  return clients;
}

Result<std::vector<models::GPU>> WithKernelGPUs(Result<std::vector<models::GPU>> gpus,
                                                const fs::path& proc, const DrmDevices& devices,
                                                FailureLog& log) {
  std::int64_t next = 0;
  if (gpus) {
    for (const models::GPU& gpu : *gpus) next = std::max(next, gpu.Index + 1);
  }
  KernelGPUs kernel = ReadKernelGPUs(proc, devices, next);
  for (std::string& reason : kernel.skipped) log.Add(std::string(drmSource), std::move(reason));
  if (kernel.gpus.empty()) return gpus;
  if (!gpus) return std::move(kernel.gpus);
  std::ranges::move(kernel.gpus, std::back_inserter(*gpus));
  return gpus;
}

Result<std::vector<models::Process>> WithKernelVRAMProcesses(
    Result<std::vector<models::Process>> processes, const fs::path& proc, const DrmDevices& devices,
    FailureLog& log) {
  return WithKernelVRAMProcesses(std::move(processes), ScanDrmClients(proc, devices.vram), log);
}

Result<std::vector<models::Process>> WithKernelVRAMProcesses(
    Result<std::vector<models::Process>> processes, const Result<DrmClients>& clients,
    FailureLog& log) {
  if (!clients) {
    log.Add(std::string(drmSource), clients.error().message());
    return processes;
  }
  if (clients->deviceBytes.empty()) return processes;
  if (!processes) return clients->processes;
  for (const models::Process& process : clients->processes) {
    auto same = std::ranges::find(*processes, process.PID, &models::Process::PID);
    if (same == processes->end()) {
      processes->push_back(process);
    } else {
      same->VRAMMB += process.VRAMMB;
    }
  }
  return processes;
}

std::vector<models::VRAMHolder> KernelHolders(const DrmClients& clients, std::int64_t firstIndex) {
  std::vector<models::VRAMHolder> holders;
  holders.reserve(clients.holdings.size());
  for (const DrmHolding& holding : clients.holdings) {
    std::optional<double> gttMB;
    if (holding.gttBytes > 0) gttMB = static_cast<double>(holding.gttBytes) / models::bytesPerMB;
    holders.push_back({.PID = holding.pid,
                       .Process = holding.name,
                       .GPUIndex = firstIndex + static_cast<std::int64_t>(holding.device),
                       .MemoryMB = static_cast<double>(holding.vramBytes) / models::bytesPerMB,
                       .GTTMB = gttMB,
                       .Source = std::string(models::HolderFdinfo)});
  }
  return holders;
}

std::vector<models::TempSensor> KernelGPUTemps(const DrmDevices& devices) {
  std::vector<models::TempSensor> temps;
  for (const DrmDevice& card : devices.vram) {
    if (card.temp) temps.push_back(*card.temp);
  }
  return temps;
}

}  // namespace kessnar::hardware
