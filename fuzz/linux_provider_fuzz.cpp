// LinuxProvider's /proc and /sys readers on synthetic files: the input, cut at
// its NUL bytes, gives the files of a one-process, one-chip, one-zone tree in
// the order of `files` (missing parts: missing files). Every probe runs; what
// they accept must be in range.
#include <array>
#include <filesystem>

#include "file_tree.hpp"
#include "fuzz_input.hpp"
#include "hardware/linux/linux_provider.hpp"
#include "platform/environment.hpp"

namespace {

namespace fs = std::filesystem;
using kessnar::fuzz::Require;

constexpr std::array<const char*, 10> files{
    "proc/meminfo",
    "proc/stat",
    "proc/4242/statm",
    "proc/4242/comm",
    "sys/class/hwmon/hwmon0/name",
    "sys/class/hwmon/hwmon0/temp1_input",
    "sys/class/hwmon/hwmon0/temp1_label",
    "sys/class/hwmon/hwmon0/device/model",
    "sys/class/thermal/thermal_zone0/temp",
    "sys/class/thermal/thermal_zone0/type",
};
// The part after the files: /proc/stat at the second GetCPU call.
constexpr std::size_t laterStat = files.size();

const kessnar::fuzz::FileTree& tree() {
  static const kessnar::fuzz::FileTree instance("kessnar-fuzz", files);
  return instance;
}

bool InRange(double percent) { return percent >= 0 && percent <= 100; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // nvidia-smi is looked up in an empty folder: never found, never started.
  const fs::path emptyPath = tree().root() / "empty-path";
  fs::create_directories(emptyPath);
  (void)kessnar::platform::SetEnv("PATH", emptyPath.string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = kessnar::fuzz::SplitAtNul(kessnar::fuzz::AsText(data, size));
  const auto part = [&parts](std::size_t i) { return i < parts.size() ? &parts[i] : nullptr; };
  for (std::size_t i = 0; i < files.size(); ++i) tree().Put(files[i], part(i));

  kessnar::hardware::LinuxProvider provider(kessnar::hardware::HostRoots(tree().root()),
                                            std::chrono::milliseconds(100), 4096,
                                            [](std::chrono::nanoseconds) {});
  if (auto ram = provider.GetRAM()) Require(ram->TotalMB > 0 && InRange(ram->Percentage));
  if (auto swap = provider.GetSwap()) Require(swap->TotalMB > 0 && InRange(swap->Percentage));
  if (auto cpu = provider.GetCPU()) Require(InRange(cpu->Percentage));
  if (part(laterStat) != nullptr) {
    tree().Put("proc/stat", part(laterStat));
    if (auto cpu = provider.GetCPU()) Require(InRange(cpu->Percentage));
  }
  if (auto top = provider.TopProcesses(5)) Require(top->size() <= 1);
  (void)provider.GetTemps();
  return 0;
}
