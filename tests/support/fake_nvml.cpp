// A stand-in for the NVIDIA management library, built as libnvidia-ml.so.1
// and nvml.dll. At each nvmlInit it reads the fixture named by
// KESSNAR_FAKE_NVML; it appends the name of every call to the file named by
// KESSNAR_FAKE_NVML_LOG, when set.
//
// Fixture lines ('#' starts a comment):
//   gpu <total bytes> <reserved bytes> <used bytes> <°C or na> <name…>
//   process <gpu index> <pid> <used bytes or na>     in the compute list
//   graphics <gpu index> <pid> <used bytes or na>    in the graphics list
//   init_fails <code>     nvmlInit answers this code
//   init_sleeps <seconds> nvmlInit answers only after this long (a driver slow to wake)
//   lost_after <calls>    past this many calls since nvmlInit: "GPU is lost"
//   insufficient <times>  either process list, given room, still answers "insufficient size"
//   minor <gpu index> <n> the GPU's device file is /dev/nvidia<n> (by default its index)
//   activity <gpu index> <key>=<value>…  what the card is doing: util, memutil (%),
//                         power, limit (mW), energy (mJ), gclk, mclk (MHz), fan (%),
//                         pstate (0-15), reasons (the clocks' event mask, 0x…);
//                         a key left out answers "Not Supported"
//
// Variants: FAKE_NVML_LEVEL 3 exports every name; 2 lacks the _v3 process lists,
// the _v2 memory record and the clocks' event reasons (only their older
// "throttle" name); 1 has only the unversioned names.
// FAKE_NVML_WITHOUT_NAME leaves nvmlDeviceGetName out; FAKE_NVML_WITHOUT_GRAPHICS
// leaves out every graphics process list, as an old driver does.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_nvml_env.hpp"

namespace {

using Return = int;
// These numbers cross the C interface as plain ints and match NVML's own return codes, so they
// can't be renumbered freely.
constexpr Return success = 0;
constexpr Return uninitialized = 1;
constexpr Return invalidArgument = 2;
constexpr Return notSupported = 3;
constexpr Return insufficientSize = 7;
constexpr Return driverNotLoaded = 9;
constexpr Return gpuIsLost = 15;
constexpr Return argumentVersionMismatch = 25;

// All bits set is how NVML marks a process memory figure as not available.
constexpr unsigned long long notAvailable = ~0ull;

// The address of an element in State::gpus serves as the device handle that callers hold.
struct Gpu {
  unsigned long long total = 0;
  unsigned long long reserved = 0;
  unsigned long long used = 0;
  // Empty when the fixture says "na"; the temperature call then answers "Not Supported".
  std::optional<unsigned> celsius;
  std::string name;
  std::optional<unsigned> minor;
  std::map<std::string, unsigned long long> activity;  // key=value of its activity line
};

// The GPU is kept as an index straight from the fixture, so it can lie past the end of the list;
// Processes skips such entries.
struct Process {
  std::size_t gpu = 0;
  unsigned pid = 0;
  unsigned long long used = 0;
};

// Everything one nvmlInit sets up. It is replaced as a whole by a successful init and by shutdown,
// so counters and handles don't carry over.
struct State {
  bool initialised = false;
  std::vector<Gpu> gpus;
  std::vector<Process> processes;
  std::vector<Process> graphics;
  std::optional<Return> initFails;
  unsigned initSleeps = 0;
  // Compared with calls, which Enter raises; empty means the GPU is never lost.
  std::optional<long> lostAfter;
  long calls = 0;
  // Counts down as it is used, and both process lists draw on the same number.
  int insufficient = 0;
};

// Handles point into its gpus vector, so that vector must not grow or move between init and
// shutdown.
State state;

// A word other than "na" has to start with a number, or std::stoull throws.
unsigned long long Bytes(const std::string& word) {
  return word == "na" ? notAvailable : std::stoull(word);
}

// No fixture: no driver.
State Load(const std::optional<std::string>& path) {
  State loaded;
  std::ifstream file;
  if (path) file.open(*path);
  // Covers both no path and a path that can't be opened. The loop below then reads nothing.
  if (!file.is_open()) loaded.initFails = driverNotLoaded;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string key;
    // Blank lines, comments and unknown keys match no branch below and are skipped.
    words >> key;
    if (key == "gpu") {
      Gpu gpu;
      std::string celsius;
      // Skipping the blanks here lets the getline below take the rest of the line as the name,
      // inner spaces included.
      words >> gpu.total >> gpu.reserved >> gpu.used >> celsius >> std::ws;
      if (celsius != "na") gpu.celsius = static_cast<unsigned>(std::stoul(celsius));
      std::getline(words, gpu.name);
      loaded.gpus.push_back(gpu);
    } else if (key == "process" || key == "graphics") {
      Process process;
      std::string used;
      words >> process.gpu >> process.pid >> used;
      process.used = Bytes(used);
      (key == "process" ? loaded.processes : loaded.graphics).push_back(process);
    } else if (key == "init_fails") {
      Return code = 0;
      words >> code;
      loaded.initFails = code;
    } else if (key == "init_sleeps") {
      words >> loaded.initSleeps;
    } else if (key == "lost_after") {
      long calls = 0;
      words >> calls;
      loaded.lostAfter = calls;
    } else if (key == "insufficient") {
      words >> loaded.insufficient;
    } else if (key == "activity") {
      std::size_t gpu = 0;
      words >> gpu;
      for (std::string pair; words >> pair;) {
        const std::size_t equals = pair.find('=');
        // The GPU must already have been read, so an activity line goes after its gpu line;
        // otherwise its figures are dropped. A word without "=" is passed over.
        if (gpu < loaded.gpus.size() && equals != std::string::npos) {
          // Base 0 lets std::stoull take the 0x form of the event mask as well as plain decimals.
          loaded.gpus[gpu].activity[pair.substr(0, equals)] =
              std::stoull(pair.substr(equals + 1), nullptr, 0);
        }
      }
    } else if (key == "minor") {
      std::size_t gpu = 0;
      unsigned minor = 0;
      words >> gpu >> minor;
      // As with activity, this has an effect only after the matching gpu line.
      if (gpu < loaded.gpus.size()) loaded.gpus[gpu].minor = minor;
    }
  }
  return loaded;
}

void Log(const char* function) {
  if (const auto path = FakeNvmlSetting("KESSNAR_FAKE_NVML_LOG")) {
    // The file is opened and closed within this statement, so the line is written out before the
    // call answers. Append mode keeps the lines of earlier calls.
    std::ofstream(*path, std::ios::app | std::ios::binary) << function << "\n";
  }
}

// The answer every call gives before doing its work, if any.
std::optional<Return> Enter(const char* function) {
  // Logged first, so calls that are then turned away still appear in the log.
  Log(function);
  if (!state.initialised) return uninitialized;
  ++state.calls;
  // With lost_after 3 the first three calls work and the fourth and later ones fail. Init doesn't
  // pass through here, so it isn't counted.
  if (state.lostAfter && state.calls > *state.lostAfter) return gpuIsLost;
  return std::nullopt;
}

// Compares addresses without following the pointer, so a null or unknown handle gives a null
// result.
Gpu* Find(void* device) {
  for (Gpu& gpu : state.gpus) {
    if (&gpu == device) return &gpu;
  }
  return nullptr;
}

// Reads the fixture afresh each time, so a test can change it between two inits.
Return Init(const char* function) {
  Log(function);
  State loaded = Load(FakeNvmlSetting("KESSNAR_FAKE_NVML"));
  // The delay comes before the answer whether the init then fails or succeeds.
  std::this_thread::sleep_for(std::chrono::seconds(loaded.initSleeps));
  // Returns before the global state is touched, so a failed init leaves things as they were.
  if (loaded.initFails) return *loaded.initFails;
  // From here the call count starts at zero again and handles from an earlier init no longer
  // belong to the list.
  state = std::move(loaded);
  state.initialised = true;
  return success;
}

Return Count(const char* function, unsigned* count) {
  if (auto early = Enter(function)) return *early;
  *count = static_cast<unsigned>(state.gpus.size());
  return success;
}

Return Handle(const char* function, unsigned index, void** device) {
  if (auto early = Enter(function)) return *early;
  // Checked before the address is taken, since the index comes from the caller.
  if (index >= state.gpus.size()) return invalidArgument;
  *device = &state.gpus[index];
  return success;
}

// Callers pass memory laid out by NVML's header, so the order and types of these fields are part
// of the interface. The same holds for the other records below.
struct MemoryV1 {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

// The caller fills in version before the call; it encodes the record's size.
struct MemoryV2 {
  unsigned version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};

struct ProcessV1 {
  unsigned pid;
  unsigned long long usedGpuMemory;
};

// Used for both the _v2 and _v3 lists. The two instance ids stay 0 here.
struct ProcessV2 {
  unsigned pid;
  unsigned long long usedGpuMemory;
  unsigned gpuInstanceId;
  unsigned computeInstanceId;
};

// Follows NVML's two-step use: ask for the size, then call again with room. With two processes
// listed and *count at 0, it sets *count to 2 and answers "insufficient size"; called again with
// room for 2, it copies both and succeeds. The member pointer picks the compute or graphics list,
// and Record picks the layout that goes with the exported name.
template <class Record>
Return Processes(const char* function, const std::vector<Process> State::*listed, void* device,
                 unsigned* count, Record* records) {
  if (auto early = Enter(function)) return *early;
  const Gpu* gpu = Find(device);
  if (gpu == nullptr || count == nullptr) return invalidArgument;
  std::vector<Record> list;
  for (const Process& process : state.*listed) {
    // The range test comes first, as indexing with a GPU that isn't there would read past the
    // vector.
    if (process.gpu >= state.gpus.size() || &state.gpus[process.gpu] != gpu) continue;
    Record record{};
    record.pid = process.pid;
    record.usedGpuMemory = process.used;
    list.push_back(record);
  }
  const unsigned needed = static_cast<unsigned>(list.size());
  if (records == nullptr || *count < needed) {
    // Saved before *count is overwritten, as the answer below depends on the room the caller
    // offered.
    const unsigned room = *count;
    *count = needed;
    // An empty list succeeds at once only if the caller also offered no room. A null buffer with a
    // count above 0 still gets "insufficient size".
    return needed == 0 && room == 0 ? success : insufficientSize;
  }
  // Reached only when the list would fit, as if it had grown since the size was asked. With
  // "insufficient 2" two such calls fail and the third copies.
  if (state.insufficient > 0) {
    --state.insufficient;
    *count = needed;
    return insufficientSize;
  }
  std::copy(list.begin(), list.end(), records);
  *count = needed;
  return success;
}

// One figure of the GPU's activity line, or "Not Supported".
template <class T>
Return Activity(const char* function, void* device, const char* key, T* value) {
  // Comes before the argument checks, so a lost GPU is reported even for a bad handle.
  if (auto early = Enter(function)) return *early;
  const Gpu* gpu = Find(device);
  if (gpu == nullptr || value == nullptr) return invalidArgument;
  const auto found = gpu->activity.find(key);
  // A key missing from the activity line is an answer in its own right, not a zero.
  if (found == gpu->activity.end()) return notSupported;
  *value = static_cast<T>(found->second);
  return success;
}

struct Utilization {
  unsigned gpu;
  unsigned memory;
};

}  // namespace

extern "C" {

// The name passed on is what reaches the log, so a test can tell which of the versioned entry
// points was called.
Return nvmlInit() { return Init("nvmlInit"); }

// Doesn't go through Enter, so it isn't counted and still succeeds once the GPU is lost.
Return nvmlShutdown() {
  Log("nvmlShutdown");
  if (!state.initialised) return uninitialized;
  // Empties the GPU list, which ends the handles given out; later calls answer "Uninitialized".
  state = State{};
  return success;
}

// Works without init and isn't logged. The strings are literals, so the caller must not free them.
const char* nvmlErrorString(Return code) {
  switch (code) {
    case success:
      return "Success";
    case uninitialized:
      return "Uninitialized";
    case invalidArgument:
      return "Invalid Argument";
    case notSupported:
      return "Not Supported";
    case insufficientSize:
      return "Insufficient Size";
    case driverNotLoaded:
      return "Driver Not Loaded";
    case gpuIsLost:
      return "GPU is lost";
    case argumentVersionMismatch:
      return "Argument Version Mismatch";
    default:
      return "Unknown Error";
  }
}

Return nvmlDeviceGetCount(unsigned* count) { return Count("nvmlDeviceGetCount", count); }

Return nvmlDeviceGetHandleByIndex(unsigned index, void** device) {
  return Handle("nvmlDeviceGetHandleByIndex", index, device);
}

#ifndef FAKE_NVML_WITHOUT_NAME
Return nvmlDeviceGetName(void* device, char* name, unsigned length) {
  if (auto early = Enter("nvmlDeviceGetName")) return *early;
  const Gpu* gpu = Find(device);
  if (gpu == nullptr) return invalidArgument;
  // The length includes the closing zero: a name of 8 characters needs 9. When it is too short
  // nothing is copied.
  if (length < gpu->name.size() + 1) return insufficientSize;
  std::memcpy(name, gpu->name.c_str(), gpu->name.size() + 1);
  return success;
}
#endif

// The first record counts the driver's reservation as used.
Return nvmlDeviceGetMemoryInfo(void* device, MemoryV1* memory) {
  if (auto early = Enter("nvmlDeviceGetMemoryInfo")) return *early;
  const Gpu* gpu = Find(device);
  if (gpu == nullptr) return invalidArgument;
  memory->total = gpu->total;
  // With 8192 in total, 256 reserved and 1024 used, this gives 1280 used and 6912 free. The _v2
  // record keeps 1024 and 256 apart and gives the same 6912 free.
  memory->used = gpu->used + gpu->reserved;
  memory->free = gpu->total - memory->used;
  return success;
}

Return nvmlDeviceGetTemperature(void* device, int sensor, unsigned* celsius) {
  if (auto early = Enter("nvmlDeviceGetTemperature")) return *early;
  const Gpu* gpu = Find(device);
  // Sensor 0 is the GPU's own, the one kind NVML names here.
  if (gpu == nullptr || sensor != 0) return invalidArgument;
  if (!gpu->celsius) return notSupported;
  *celsius = *gpu->celsius;
  return success;
}

Return nvmlDeviceGetMinorNumber(void* device, unsigned* minor) {
  if (auto early = Enter("nvmlDeviceGetMinorNumber")) return *early;
  const Gpu* gpu = Find(device);
  if (gpu == nullptr || minor == nullptr) return invalidArgument;
  *minor = gpu->minor.value_or(static_cast<unsigned>(gpu - state.gpus.data()));
  return success;
}

Return nvmlDeviceGetUtilizationRates(void* device, Utilization* rates) {
  // Checked here because the addresses of its fields are taken next. This answer comes before
  // Enter, so it is neither logged nor counted.
  if (rates == nullptr) return invalidArgument;
  Return code = Activity("nvmlDeviceGetUtilizationRates", device, "util", &rates->gpu);
  // The two figures are fetched one after the other, so a call that finds util appears twice in
  // the log and counts twice toward lost_after. Without memutil the answer is "Not Supported",
  // though the first field has been written.
  if (code == success)
    code = Activity("nvmlDeviceGetUtilizationRates", device, "memutil", &rates->memory);
  return code;
}

Return nvmlDeviceGetPowerUsage(void* device, unsigned* milliwatts) {
  return Activity("nvmlDeviceGetPowerUsage", device, "power", milliwatts);
}

Return nvmlDeviceGetEnforcedPowerLimit(void* device, unsigned* milliwatts) {
  return Activity("nvmlDeviceGetEnforcedPowerLimit", device, "limit", milliwatts);
}

Return nvmlDeviceGetTotalEnergyConsumption(void* device, unsigned long long* millijoules) {
  return Activity("nvmlDeviceGetTotalEnergyConsumption", device, "energy", millijoules);
}

Return nvmlDeviceGetClockInfo(void* device, int type, unsigned* mhz) {
  // In NVML 0 is the graphics clock and 2 the memory clock. Other types are turned away before
  // being logged or counted.
  if (type != 0 && type != 2) return invalidArgument;
  return Activity("nvmlDeviceGetClockInfo", device, type == 0 ? "gclk" : "mclk", mhz);
}

Return nvmlDeviceGetFanSpeed(void* device, unsigned* percent) {
  return Activity("nvmlDeviceGetFanSpeed", device, "fan", percent);
}

// The parameter hides the global state here; Activity still uses the global one.
Return nvmlDeviceGetPerformanceState(void* device, int* state) {
  return Activity("nvmlDeviceGetPerformanceState", device, "pstate", state);
}

// Reads the same key as the newer event reasons call, so where both exist they give the same mask.
Return nvmlDeviceGetCurrentClocksThrottleReasons(void* device, unsigned long long* mask) {
  return Activity("nvmlDeviceGetCurrentClocksThrottleReasons", device, "reasons", mask);
}

// The unversioned name goes with the short record, without instance ids. Handing out the longer
// one would write past the caller's array.
Return nvmlDeviceGetComputeRunningProcesses(void* device, unsigned* count, ProcessV1* records) {
  return Processes("nvmlDeviceGetComputeRunningProcesses", &State::processes, device, count,
                   records);
}

#ifndef FAKE_NVML_WITHOUT_GRAPHICS
Return nvmlDeviceGetGraphicsRunningProcesses(void* device, unsigned* count, ProcessV1* records) {
  return Processes("nvmlDeviceGetGraphicsRunningProcesses", &State::graphics, device, count,
                   records);
}
#endif

#if FAKE_NVML_LEVEL >= 2
// The _v2 names share their work with the unversioned ones; the difference is the name logged.
Return nvmlInit_v2() { return Init("nvmlInit_v2"); }

Return nvmlDeviceGetCount_v2(unsigned* count) { return Count("nvmlDeviceGetCount_v2", count); }

Return nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
  return Handle("nvmlDeviceGetHandleByIndex_v2", index, device);
}

Return nvmlDeviceGetComputeRunningProcesses_v2(void* device, unsigned* count, ProcessV2* records) {
  return Processes("nvmlDeviceGetComputeRunningProcesses_v2", &State::processes, device, count,
                   records);
}

#ifndef FAKE_NVML_WITHOUT_GRAPHICS
Return nvmlDeviceGetGraphicsRunningProcesses_v2(void* device, unsigned* count, ProcessV2* records) {
  return Processes("nvmlDeviceGetGraphicsRunningProcesses_v2", &State::graphics, device, count,
                   records);
}
#endif
#endif

#if FAKE_NVML_LEVEL >= 3
Return nvmlDeviceGetMemoryInfo_v2(void* device, MemoryV2* memory) {
  if (auto early = Enter("nvmlDeviceGetMemoryInfo_v2")) return *early;
  const Gpu* gpu = Find(device);
  if (gpu == nullptr) return invalidArgument;
  // The shift binds tighter than the bar: the size sits in the low bits and version 2 from bit 24
  // up. With 8-byte alignment the record takes 40 bytes, so the value is 0x02000028. Another value
  // is refused before the record is written.
  if (memory->version != (sizeof(MemoryV2) | 2u << 24)) return argumentVersionMismatch;
  memory->total = gpu->total;
  memory->reserved = gpu->reserved;
  memory->used = gpu->used;
  // The reservation has its own field here and isn't part of used, so it has to be taken off
  // separately.
  memory->free = gpu->total - gpu->reserved - gpu->used;
  return success;
}

Return nvmlDeviceGetCurrentClocksEventReasons(void* device, unsigned long long* mask) {
  return Activity("nvmlDeviceGetCurrentClocksEventReasons", device, "reasons", mask);
}

// Takes the same record as the _v2 call, so a client can use one layout for both.
Return nvmlDeviceGetComputeRunningProcesses_v3(void* device, unsigned* count, ProcessV2* records) {
  return Processes("nvmlDeviceGetComputeRunningProcesses_v3", &State::processes, device, count,
                   records);
}

#ifndef FAKE_NVML_WITHOUT_GRAPHICS
Return nvmlDeviceGetGraphicsRunningProcesses_v3(void* device, unsigned* count, ProcessV2* records) {
  return Processes("nvmlDeviceGetGraphicsRunningProcesses_v3", &State::graphics, device, count,
                   records);
}
#endif
#endif

}  // extern "C"
