/*
 * Asks NVIDIA's management library, loaded at run time, for GPU memory, activity, temperatures,
 * processes and device file numbers, and turns the answers into the program's models. A public
 * call goes first through Ready, which opens the library, resolves its functions into one NvmlApi
 * and initialises NVML; a list builder then fetches fresh device handles and walks the GPUs in
 * index order. NvmlApi's methods hide which version of a function was found and turn return codes
 * into errors. The `lost` flag ties both ends together: a call that meets a lost GPU or driver
 * sets it, and the next Ready shuts NVML down and initialises it again before anything else is
 * asked.
 */
#include "hardware/nvidia/nvml.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kessnar::hardware {

using base::Error;
using base::fail;
using base::Result;
using base::Status;

namespace {

// NVML's own declarations, as its documentation gives them; x86-64 has one
// calling convention, so no __stdcall.
using Return = int;
constexpr Return success = 0;
// Not always an error: Processes takes it as an empty list, and OptionalFigures and TempList leave
// the figure out.
constexpr Return notSupported = 3;
// The reply to a list call whose buffer is too small; the count it writes back tells Processes how
// much room to make.
constexpr Return insufficientSize = 7;
constexpr Return driverNotLoaded = 9;
constexpr Return gpuIsLost = 15;

// Declared and never defined: handles are opaque pointers that come from NVML and go back to it,
// never read here.
struct DeviceRecord;
using Device = DeviceRecord*;

struct MemoryV1 {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

// Its `used` leaves the driver's reservation out, as nvidia-smi counts it.
struct MemoryV2 {
  // An input, unlike the other fields: it must be set before the call, since it tells the driver
  // which record layout the caller has.
  unsigned version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};
// 4 bytes of version, 4 of padding, then four 8-byte figures: 40. The driver writes by its own
// layout, so a changed field must stop the build here rather than corrupt memory at run time.
static_assert(sizeof(MemoryV2) == 40);
// The record's size, and its version in the top byte.
constexpr unsigned memoryV2Version = sizeof(MemoryV2) | 2u << 24;

// The record of the unversioned lists. It is 8 bytes shorter than ProcessV2, so an array of one
// must never be handed to a function that writes the other.
struct ProcessV1 {
  unsigned pid;
  unsigned long long usedGpuMemory;
};
static_assert(sizeof(ProcessV1) == 16);

// The _v2 and _v3 lists share this record.
struct ProcessV2 {
  unsigned pid;
  unsigned long long usedGpuMemory;
  unsigned gpuInstanceId;
  unsigned computeInstanceId;
};
static_assert(sizeof(ProcessV2) == 24);

// usedGpuMemory when the driver does not know it (Windows WDDM).
constexpr unsigned long long memoryNotAvailable = ~0ull;
// The sensor argument of nvmlDeviceGetTemperature: the GPU die.
constexpr int temperatureSensorGpu = 0;
constexpr unsigned nameBufferSize = 96;

constexpr int clockGraphics = 0;
constexpr int clockMemory = 2;
// Doubles as the upper bound in FillActivity: states 0 to 31 are shown, 32 leaves PState unset.
constexpr int pstateUnknown = 32;
// Divisor from NVML's milliwatts and millijoules to watts and joules: 250000 mW becomes 250 W.
constexpr double milli = 1000;

// The reasons the clocks are held back, by NVML's bit.
struct ThrottleBit {
  unsigned long long bit;
  const char* word;
};
// The order here is the order of the words given out, not that of the bits: a mask of 0x5 gives
// "power_cap", then "idle". A bit absent from the table is dropped without a word.
constexpr ThrottleBit throttleBits[] = {
    {0x4, "power_cap"},   {0x40, "thermal"},        {0x8, "hw_slowdown"},
    {0x20, "sw_thermal"}, {0x80, "hw_power_brake"}, {0x10, "sync_boost"},
    {0x1, "idle"},        {0x2, "app_clocks"},      {0x100, "display_clocks"},
};

// A list that grows between two calls is asked again, a few times only.
constexpr int maxListAttempts = 5;
// Spare records beyond the count NVML gave, so that a few processes starting between the two calls
// do not force another round: 3 reported makes room for 11.
constexpr unsigned listRoom = 8;

using InitFn = Return();
using CountFn = Return(unsigned*);
using HandleFn = Return(unsigned, Device*);
using NameFn = Return(Device, char*, unsigned);
using MemoryV1Fn = Return(Device, MemoryV1*);
using MemoryV2Fn = Return(Device, MemoryV2*);
using TemperatureFn = Return(Device, int, unsigned*);
using MinorFn = Return(Device, unsigned*);
// Filled directly by NVML, so the order and width of the two fields must stay as they are.
struct Utilization {
  unsigned gpu;
  unsigned memory;
};
using UtilizationFn = Return(Device, Utilization*);
using UnsignedFn = Return(Device, unsigned*);          // power and limit (mW), fan (%)
using EnergyFn = Return(Device, unsigned long long*);  // mJ
using ClockFn = Return(Device, int, unsigned*);        // MHz
using PStateFn = Return(Device, int*);
using ReasonsFn = Return(Device, unsigned long long*);
// Templated on the record because the function and the array it fills have to agree on the
// record's size; the type then keeps a v1 function from being called with v2 records.
template <class Record>
using ProcessesFn = Return(Device, unsigned*, Record*);
using ErrorStringFn = const char*(Return);

// A function and the name it was found under, for the messages.
template <class F>
struct Named {
  // Null means the library lacks the function. Functions passed to Require are non-null once
  // Resolve succeeds; those from a plain Lookup need a test before the call.
  F* call = nullptr;
  const char* name = "";
};

// What is kept of either process record. `bytes` may hold memoryNotAvailable, so test for it
// before any arithmetic.
struct Usage {
  unsigned pid;
  unsigned long long bytes;
};

// One of NVML's process lists (compute, graphics) under its three names,
// newest first: _v3 and _v2 share a record, the unversioned one has its own.
struct ProcessListNames {
  const char* v3;
  const char* v2;
  const char* v1;
};

constexpr ProcessListNames computeNames{"nvmlDeviceGetComputeRunningProcesses_v3",
                                        "nvmlDeviceGetComputeRunningProcesses_v2",
                                        "nvmlDeviceGetComputeRunningProcesses"};
constexpr ProcessListNames graphicsNames{"nvmlDeviceGetGraphicsRunningProcesses_v3",
                                         "nvmlDeviceGetGraphicsRunningProcesses_v2",
                                         "nvmlDeviceGetGraphicsRunningProcesses"};

// A process list as found in the loaded library.
struct ProcessListFns {
  // Holds the _v3 function or, failing that, the _v2 one; ProcessesOf prefers it to the
  // unversioned list.
  Named<ProcessesFn<ProcessV2>> v2;
  Named<ProcessesFn<ProcessV1>> v1;

  bool Found() const { return v2.call != nullptr || v1.call != nullptr; }
};

struct Memory {
  unsigned long long used;
  unsigned long long total;
};

// Takes the first name the library exports, so the order of `names` is the order of preference. An
// empty result is no error here: the caller decides whether the function is required.
template <class F>
Named<F> Lookup(const platform::Library& library, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (F* call = library.Find<F>(name)) return {call, name};
  }
  return {};
}

// Shows alternatives as one item of an error message: "nvmlInit_v2 / nvmlInit".
std::string Joined(std::initializer_list<const char*> names) {
  std::string text;
  for (const char* name : names) text.append(text.empty() ? "" : " / ").append(name);
  return text;
}

// The two codes after which NVML has to be restarted. Other failures concern the one call and
// leave the session usable.
bool IsLoss(Return code) { return code == gpuIsLost || code == driverNotLoaded; }

}  // namespace

struct NvmlApi {
  // Kept beside the pointers because they are valid only while the library stays loaded; the
  // session calls shutdown before it drops this struct.
  platform::Library library;
  Named<InitFn> init;
  Named<InitFn> shutdown;
  Named<CountFn> count;
  Named<HandleFn> handle;
  Named<NameFn> name;
  Named<MemoryV2Fn> memoryV2;
  Named<MemoryV1Fn> memoryV1;
  Named<TemperatureFn> temperature;
  Named<MinorFn> minor;  // Linux only
  // What the card is doing; each may be missing, on old drivers or cards.
  Named<UtilizationFn> utilization;
  Named<UnsignedFn> power;
  Named<UnsignedFn> powerLimit;
  Named<EnergyFn> energy;
  Named<ClockFn> clock;
  Named<UnsignedFn> fan;
  Named<PStateFn> pstate;
  Named<ReasonsFn> reasons;
  ProcessListFns compute;
  ProcessListFns graphics;  // none before the driver had graphics lists
  ErrorStringFn* errorString = nullptr;
  // A call met "GPU is lost" or "Driver Not Loaded": NVML must start afresh.
  bool lost = false;

  // Falls back to the bare number, such as "erreur 15", when the library has no nvmlErrorString or
  // it returns null.
  std::string Text(Return code) const {
    const char* text = errorString != nullptr ? errorString(code) : nullptr;
    return text != nullptr ? std::string(text) : "erreur " + std::to_string(code);
  }

  // Builds the error and also records a loss, hence not const. Code that tests a return code
  // itself must still come through here when IsLoss holds, or the next Ready would not restart
  // NVML.
  Error Failure(Return code, const char* function, std::optional<unsigned> gpu) {
    if (IsLoss(code)) lost = true;
    std::string where = function;
    if (gpu) where += " (GPU " + std::to_string(*gpu) + ")";
    return Error("NVML en échec: " + where + ": " + Text(code));
  }

  Status Check(Return code, const char* function, std::optional<unsigned> gpu = {}) {
    if (code == success) return {};
    return fail(Failure(code, function, gpu));
  }

  // Handles are fetched anew for each list and not kept between calls, so none outlives a restart
  // of NVML. The position in the vector is the GPU's index; one handle that cannot be had fails
  // the whole list, which keeps the two in step.
  Result<std::vector<Device>> Devices() {
    unsigned n = 0;
    if (auto status = Check(count.call(&n), count.name); !status) return fail(status.error());
    std::vector<Device> devices(n);
    for (unsigned i = 0; i < n; ++i) {
      if (auto status = Check(handle.call(i, &devices[i]), handle.name, i); !status) {
        return fail(status.error());
      }
    }
    return devices;
  }

  Result<std::string> Name(Device device, unsigned index) {
    char buffer[nameBufferSize] = {};
    const Return code = name.call(device, buffer, nameBufferSize);
    if (auto status = Check(code, name.name, index); !status) return fail(status.error());
    // The search stops at the end of the buffer, so a name filling all 96 bytes without a
    // terminator is still read within bounds.
    return std::string(buffer, std::find(buffer, buffer + nameBufferSize, '\0'));
  }

  // The choice rests on what the library exports, not on how the call goes: an error from the _v2
  // function is returned, without a second try through the older one. Resolve guarantees that at
  // least one of the two is there, so memoryV1 needs no test below.
  Result<Memory> MemoryOf(Device device, unsigned index) {
    if (memoryV2.call != nullptr) {
      MemoryV2 info{};
      info.version = memoryV2Version;
      const Return code = memoryV2.call(device, &info);
      if (auto status = Check(code, memoryV2.name, index); !status) return fail(status.error());
      return Memory{.used = info.used, .total = info.total};
    }
    // This older record has no separate figure for the driver's reservation, so `used` need not
    // match what the _v2 path gives for the same card.
    MemoryV1 info{};
    const Return code = memoryV1.call(device, &info);
    if (auto status = Check(code, memoryV1.name, index); !status) return fail(status.error());
    return Memory{.used = info.used, .total = info.total};
  }

  // Asked with no room first, for the count; a GPU that cannot list its
  // processes has none to show, as nvidia-smi shows none.
  template <class Record>
  Result<std::vector<Usage>> Processes(const Named<ProcessesFn<Record>>& list, Device device,
                                       unsigned index) {
    std::vector<Record> records;
    unsigned n = 0;
    Return code = list.call(device, &n, nullptr);
    // With 3 processes the first call answers insufficientSize and n = 3; the retry offers 11
    // records and n comes back as the number filled. If the list still does not fit after the last
    // attempt, insufficientSize remains in `code` and Check reports it as a failure.
    for (int attempt = 0; code == insufficientSize && attempt < maxListAttempts; ++attempt) {
      records.resize(n + listRoom);
      // n goes in as the capacity and comes out as the count, so it has to be set again before
      // each call.
      n = static_cast<unsigned>(records.size());
      code = list.call(device, &n, records.data());
    }
    if (code == notSupported) return std::vector<Usage>{};
    if (auto status = Check(code, list.name, index); !status) return fail(status.error());
    // Cuts off the unused room. The minimum also covers a first call that succeeds straight away:
    // no records were supplied, so the result is empty whatever n says.
    records.resize(std::min<std::size_t>(n, records.size()));
    std::vector<Usage> usages;
    usages.reserve(records.size());
    for (const Record& record : records) usages.push_back({record.pid, record.usedGpuMemory});
    return usages;
  }

  // A list the library lacks has no process.
  Result<std::vector<Usage>> ProcessesOf(const ProcessListFns& list, Device device,
                                         unsigned index) {
    if (list.v2.call != nullptr) return Processes(list.v2, device, index);
    if (list.v1.call != nullptr) return Processes(list.v1, device, index);
    return std::vector<Usage>{};
  }
};

namespace {

// Collects instead of failing at once, so that one message can name all the required functions the
// library lacks.
void RequireOne(bool found, std::initializer_list<const char*> names,
                std::vector<std::string>& missing) {
  if (!found) missing.push_back(Joined(names));
}

template <class F>
void Require(const platform::Library& library, Named<F>& into,
             std::initializer_list<const char*> names, std::vector<std::string>& missing) {
  into = Lookup<F>(library, names);
  RequireOne(into.call != nullptr, names, missing);
}

// _v3 and _v2 may share a slot because they fill the same record; the unversioned function gets
// its own, with the smaller record.
ProcessListFns LookupProcessList(const platform::Library& library, const ProcessListNames& names) {
  return {.v2 = Lookup<ProcessesFn<ProcessV2>>(library, {names.v3, names.v2}),
          .v1 = Lookup<ProcessesFn<ProcessV1>>(library, {names.v1})};
}

// Each function under its newest name first; a driver too old for one has
// the one before it.
Result<NvmlApi> Resolve(platform::Library library) {
  // Lookups use the `library` parameter, which is moved into the result only at the end. From init
  // to temperature a missing function refuses the library, as does lacking both memory functions
  // or all the compute lists; the rest may be absent.
  NvmlApi api;
  std::vector<std::string> missing;
  Require(library, api.init, {"nvmlInit_v2", "nvmlInit"}, missing);
  Require(library, api.shutdown, {"nvmlShutdown"}, missing);
  Require(library, api.count, {"nvmlDeviceGetCount_v2", "nvmlDeviceGetCount"}, missing);
  Require(library, api.handle, {"nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex"},
          missing);
  Require(library, api.name, {"nvmlDeviceGetName"}, missing);
  Require(library, api.temperature, {"nvmlDeviceGetTemperature"}, missing);
  api.memoryV2 = Lookup<MemoryV2Fn>(library, {"nvmlDeviceGetMemoryInfo_v2"});
  api.memoryV1 = Lookup<MemoryV1Fn>(library, {"nvmlDeviceGetMemoryInfo"});
  RequireOne(api.memoryV2.call != nullptr || api.memoryV1.call != nullptr,
             {"nvmlDeviceGetMemoryInfo_v2", "nvmlDeviceGetMemoryInfo"}, missing);
  api.minor = Lookup<MinorFn>(library, {"nvmlDeviceGetMinorNumber"});
  api.utilization = Lookup<UtilizationFn>(library, {"nvmlDeviceGetUtilizationRates"});
  api.power = Lookup<UnsignedFn>(library, {"nvmlDeviceGetPowerUsage"});
  api.powerLimit = Lookup<UnsignedFn>(library, {"nvmlDeviceGetEnforcedPowerLimit"});
  api.energy = Lookup<EnergyFn>(library, {"nvmlDeviceGetTotalEnergyConsumption"});
  api.clock = Lookup<ClockFn>(library, {"nvmlDeviceGetClockInfo"});
  api.fan = Lookup<UnsignedFn>(library, {"nvmlDeviceGetFanSpeed"});
  api.pstate = Lookup<PStateFn>(library, {"nvmlDeviceGetPerformanceState"});
  api.reasons = Lookup<ReasonsFn>(library, {"nvmlDeviceGetCurrentClocksEventReasons",
                                            "nvmlDeviceGetCurrentClocksThrottleReasons"});
  api.compute = LookupProcessList(library, computeNames);
  RequireOne(api.compute.Found(), {computeNames.v3, computeNames.v2, computeNames.v1}, missing);
  // No RequireOne for this list: ProcessesOf answers with an empty list when neither slot was
  // found.
  api.graphics = LookupProcessList(library, graphicsNames);
  api.errorString = library.Find<ErrorStringFn>("nvmlErrorString");
  // Names of one function are parted by " / " and functions by ", ": "nvmlInit_v2 / nvmlInit,
  // nvmlShutdown".
  if (!missing.empty()) {
    std::string list;
    for (const std::string& names : missing) list.append(list.empty() ? "" : ", ").append(names);
    return fail("NVML indisponible: fonction introuvable: " + list);
  }
  api.library = std::move(library);
  return api;
}

// Optional figures of one GPU: a value when the call answers, nothing when
// the library lacks it or the card does not support it. Only a lost GPU is
// a failure, and nothing more is asked after it.
class OptionalFigures {
 public:
  OptionalFigures(NvmlApi& api, unsigned index) : api_(api), index_(index) {}

  // T is given by the caller and has to match the function's output type, since a pointer to it
  // goes in as the last argument, after `args`. For a clock the call becomes call(device,
  // clockGraphics, &value).
  template <class T, class F, class... Args>
  std::optional<T> Ask(const Named<F>& function, Args... args) {
    if (function.call == nullptr || loss_) return std::nullopt;
    T value{};
    const Return code = function.call(args..., &value);
    // Keeping the error makes the later Ask calls return at once, so the first loss is the one
    // Outcome reports. Failure also marks the api for a restart.
    if (IsLoss(code)) loss_ = api_.Failure(code, function.name, index_);
    if (code != success) return std::nullopt;
    return value;
  }

  // To be read after the last Ask: an empty optional alone does not tell a lost GPU from an
  // unsupported figure.
  Status Outcome() const { return loss_ ? Status(fail(*loss_)) : Status{}; }

 private:
  NvmlApi& api_;
  unsigned index_;
  std::optional<Error> loss_;
};

// A mask of 0 gives an empty list, which differs from ThrottleReasons left untouched when the mask
// could not be read.
std::vector<std::string> ThrottleWords(unsigned long long mask) {
  std::vector<std::string> words;
  for (const ThrottleBit& reason : throttleBits) {
    if ((mask & reason.bit) != 0) words.emplace_back(reason.word);
  }
  return words;
}

// Carries absence through, so a figure not read stays unset instead of becoming 0. The clocks pass
// a divisor of 1 for the conversion to double alone.
std::optional<double> Scaled(const std::optional<unsigned>& value, double divisor) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value) / divisor;
}

// Load, power, clocks, fan, performance state and why the clocks are held back.
Status FillActivity(NvmlApi& api, Device device, unsigned index, models::GPU& gpu) {
  // One object for all the figures below, so that a loss met by any of them silences those after
  // it.
  OptionalFigures figures(api, index);
  if (const auto rates = figures.Ask<Utilization>(api.utilization, device)) {
    gpu.UtilizationPct = rates->gpu;
    gpu.MemoryUtilizationPct = rates->memory;
  }
  gpu.PowerW = Scaled(figures.Ask<unsigned>(api.power, device), milli);
  gpu.PowerLimitW = Scaled(figures.Ask<unsigned>(api.powerLimit, device), milli);
  if (const auto energy = figures.Ask<unsigned long long>(api.energy, device)) {
    gpu.EnergyJ = static_cast<double>(*energy) / milli;
  }
  gpu.GraphicsClockMHz = Scaled(figures.Ask<unsigned>(api.clock, device, clockGraphics), 1);
  gpu.MemoryClockMHz = Scaled(figures.Ask<unsigned>(api.clock, device, clockMemory), 1);
  // A reading above 100 is left out rather than cut down to 100.
  if (const auto fan = figures.Ask<unsigned>(api.fan, device); fan && *fan <= 100) {
    gpu.FanPct = *fan;
  }
  if (const auto state = figures.Ask<int>(api.pstate, device);
      state && *state >= 0 && *state < pstateUnknown) {
    gpu.PState = "P" + std::to_string(*state);
  }
  if (const auto mask = figures.Ask<unsigned long long>(api.reasons, device)) {
    gpu.ThrottleReasons = ThrottleWords(*mask);
  }
  // Figures set before a loss stay in `gpu`, but GPUList drops the whole list on this failure.
  return figures.Outcome();
}

// All or nothing: a failed name or memory call on one GPU, or a loss while reading its activity,
// fails the list. With no GPU the list is empty and that is a success.
Result<std::vector<models::GPU>> GPUList(NvmlApi& api) {
  auto devices = api.Devices();
  if (!devices) return fail(devices.error());
  std::vector<models::GPU> gpus;
  for (unsigned i = 0; i < devices->size(); ++i) {
    auto name = api.Name((*devices)[i], i);
    if (!name) return fail(name.error());
    auto memory = api.MemoryOf((*devices)[i], i);
    if (!memory) return fail(memory.error());
    // The percentage divides by the total, so zero has to be refused first.
    if (memory->total == 0)
      return fail("NVML: mémoire totale nulle (GPU " + std::to_string(i) + ")");
    const double total = static_cast<double>(memory->total) / models::bytesPerMB;
    // Held to the total so that the percentage cannot pass 100; 2048 used of 8192 gives 25.
    const double used = std::min(static_cast<double>(memory->used) / models::bytesPerMB, total);
    models::GPU gpu{.Index = i,
                    .UsedMB = used,
                    .TotalMB = total,
                    .Percentage = used / total * 100,
                    .Name = std::move(*name)};
    if (auto filled = FillActivity(api, (*devices)[i], i, gpu); !filled) {
      return fail(filled.error());
    }
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

// A GPU without a reading is left out, as nvidia-smi's "N/A" is; only a lost
// GPU fails the whole list.
Result<std::vector<models::TempSensor>> TempList(NvmlApi& api) {
  auto devices = api.Devices();
  if (!devices) return fail(devices.error());
  std::vector<models::TempSensor> sensors;
  for (unsigned i = 0; i < devices->size(); ++i) {
    auto name = api.Name((*devices)[i], i);
    if (!name) return fail(name.error());
    unsigned celsius = 0;
    const Return code = api.temperature.call((*devices)[i], temperatureSensorGpu, &celsius);
    // Tested before the general skip below, which would otherwise hide the loss and leave NVML
    // without a restart.
    if (IsLoss(code)) return fail(api.Failure(code, api.temperature.name, i));
    if (code != success) continue;
    models::TempSensor sensor;
    sensor.Name = "GPU";
    sensor.Label = std::move(*name);
    sensor.TempC = celsius;
    sensors.push_back(std::move(sensor));
  }
  // Also the outcome when NVML counts no GPU, unlike GPUList, which then returns an empty list.
  if (sensors.empty()) return fail("NVML température: aucune valeur exploitable");
  return sensors;
}

// The larger of two figures; "not available" only when neither is known.
unsigned long long Larger(unsigned long long a, unsigned long long b) {
  // The marker is the largest 64-bit value, so a plain maximum would prefer it to a real figure:
  // Larger(memoryNotAvailable, 500) must give 500.
  if (a == memoryNotAvailable) return b;
  if (b == memoryNotAvailable) return a;
  return std::max(a, b);
}

// Each pid once, in order of first appearance, with its larger figure: a
// process drawing and computing shows in both lists.
void AddUsages(std::vector<Usage>& into, const std::vector<Usage>& usages) {
  // Compute {pid 10: 300} followed by graphics {10: 500, 20: 40} gives {10: 500, 20: 40}. The
  // figures are not added up, and a pid repeated inside one list is merged in the same way.
  for (const Usage& usage : usages) {
    auto same = std::ranges::find(into, usage.pid, &Usage::pid);
    if (same == into.end()) {
      into.push_back(usage);
    } else {
      same->bytes = Larger(same->bytes, usage.bytes);
    }
  }
}

// Compute comes first, which sets the order of the holders: graphics adds at the end the pids not
// seen yet. The merge is within one GPU, so a process using two GPUs has an entry under each.
Result<std::vector<Usage>> UsagesOf(NvmlApi& api, Device device, unsigned index) {
  std::vector<Usage> usages;
  for (const ProcessListFns* list : {&api.compute, &api.graphics}) {
    auto listed = api.ProcessesOf(*list, device, index);
    if (!listed) return fail(listed.error());
    AddUsages(usages, *listed);
  }
  return usages;
}

// A process whose name is gone still holds its memory: it stays, unnamed.
Result<std::vector<models::Process>> ProcessList(NvmlApi& api, const NvmlSession::Namer& nameOf) {
  auto devices = api.Devices();
  if (!devices) return fail(devices.error());
  std::vector<models::Process> processes;
  for (unsigned i = 0; i < devices->size(); ++i) {
    auto usages = UsagesOf(api, (*devices)[i], i);
    if (!usages) return fail(usages.error());
    for (const Usage& usage : *usages) {
      auto name = nameOf(usage.pid);
      // No name, no row: the error from nameOf is dropped and the other processes are still
      // listed. HolderList keeps such a pid with an empty name.
      if (!name) continue;
      // Not available (WDDM) stays -1, for the system's own counters to fill.
      const double vramMB = usage.bytes == memoryNotAvailable
                                ? -1
                                : static_cast<double>(usage.bytes) / models::bytesPerMB;
      processes.push_back(models::Process{
          .PID = usage.pid, .Name = std::move(*name), .VRAMMB = vramMB, .RAMMB = -1, .SwapMB = 0});
    }
  }
  return processes;
}

Result<std::vector<models::VRAMHolder>> HolderList(NvmlApi& api, const NvmlSession::Namer& nameOf) {
  auto devices = api.Devices();
  if (!devices) return fail(devices.error());
  std::vector<models::VRAMHolder> holders;
  for (unsigned i = 0; i < devices->size(); ++i) {
    auto usages = UsagesOf(api, (*devices)[i], i);
    if (!usages) return fail(usages.error());
    for (const Usage& usage : *usages) {
      // Stays empty when the driver does not know the figure, where ProcessList writes -1; a
      // holder with 0 MB is thus distinct from one of unknown size.
      std::optional<double> memoryMB;
      if (usage.bytes != memoryNotAvailable)
        memoryMB = static_cast<double>(usage.bytes) / models::bytesPerMB;
      holders.push_back({.PID = usage.pid,
                         .Process = nameOf(usage.pid).value_or(""),
                         .GPUIndex = i,
                         .MemoryMB = memoryMB,
                         .Source = std::string(models::HolderNVML)});
    }
  }
  return holders;
}

// Without the function (Windows) each device file is numbered as its GPU.
Result<std::vector<std::uint32_t>> MinorList(NvmlApi& api) {
  auto devices = api.Devices();
  if (!devices) return fail(devices.error());
  std::vector<std::uint32_t> minors;
  for (unsigned i = 0; i < devices->size(); ++i) {
    // Preset to the GPU's index, which is the answer when the function is absent. When it is
    // present, any error it returns fails the list instead of falling back to the index.
    unsigned minor = i;
    if (api.minor.call != nullptr) {
      const Return code = api.minor.call((*devices)[i], &minor);
      if (auto status = api.Check(code, api.minor.name, i); !status) return fail(status.error());
    }
    minors.push_back(minor);
  }
  return minors;
}

}  // namespace

// Loads nothing yet: the library is opened by the first Ready, so building a session cannot fail
// for want of a driver.
NvmlSession::NvmlSession(Opener open, Namer name)
    : open_(std::move(open)), name_(std::move(name)) {}

NvmlSession::~NvmlSession() {
  // Shutdown answers a successful init only. It runs in the destructor's body, before api_ and the
  // library it holds are destroyed.
  if (initialised_) api_->shutdown.call();
}

// Remembers the cause, which Ready then repeats without trying again until Revive. The error is
// copied first because the return moves it. Callers come here with initialised_ false, so no
// shutdown is owed when api_ is dropped.
Status NvmlSession::GiveUp(Error error) {
  goneError_ = error;
  api_.reset();
  return fail(std::move(error));
}

// Has to succeed before api_ is dereferenced, since api_ is null until the library is resolved and
// again after GiveUp.
Status NvmlSession::Ready() {
  if (goneError_) return fail(*goneError_);
  if (!api_) {
    auto library = open_();
    if (!library) return GiveUp(Error::Wrap("NVML indisponible: ", std::move(library.error())));
    auto api = Resolve(std::move(*library));
    if (!api) return GiveUp(std::move(api.error()));
    api_ = std::make_unique<NvmlApi>(std::move(*api));
  }
  if (initialised_ && !api_->lost) return {};
  // After a loss the old initialisation is ended before the new one, to keep init and shutdown
  // paired. Both flags are cleared before init is called: if it fails, the next Ready tries init
  // again without a second shutdown.
  if (initialised_) api_->shutdown.call();
  initialised_ = false;
  api_->lost = false;
  const Return code = api_->init.call();
  if (code != success) {
    Error error("NVML indisponible: " + std::string(api_->init.name) + ": " + api_->Text(code));
    // A driver that never answered will not; one that answered once may again.
    if (!everInitialised_) return GiveUp(std::move(error));
    // api_ stays loaded here and goneError_ unset, so Gone() is false and a later call can still
    // bring NVML back.
    return fail(std::move(error));
  }
  initialised_ = everInitialised_ = true;
  return {};
}

Result<std::vector<models::GPU>> NvmlSession::GPUs() {
  if (auto ready = Ready(); !ready) return fail(ready.error());
  return GPUList(*api_);
}

Result<std::vector<models::TempSensor>> NvmlSession::Temps() {
  if (auto ready = Ready(); !ready) return fail(ready.error());
  return TempList(*api_);
}

Result<std::vector<models::Process>> NvmlSession::VRAMProcesses() {
  if (auto ready = Ready(); !ready) return fail(ready.error());
  return ProcessList(*api_, name_);
}

Result<std::vector<models::VRAMHolder>> NvmlSession::Holders() {
  if (auto ready = Ready(); !ready) return fail(ready.error());
  return HolderList(*api_, name_);
}

Result<std::vector<std::uint32_t>> NvmlSession::MinorNumbers() {
  if (auto ready = Ready(); !ready) return fail(ready.error());
  return MinorList(*api_);
}

}  // namespace kessnar::hardware
