// LinuxProvider's /proc and /sys readers on synthetic files: the input, cut at
// its NUL bytes, gives the files of a one-process, one-chip, one-zone tree in
// the order of `files` (missing parts: missing files). Every probe runs; what
// they accept must be in range.
#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.hpp"
#include "hardware/linux_provider.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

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

// A private tree for this process, removed at exit; in memory when /dev/shm
// exists, since rewriting files on a journaled disk costs most of a run.
fs::path TreeParent() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return kessnar::platform::TempDir();
}

struct Tree {
  fs::path root = TreeParent() / ("kessnar-fuzz-" + std::to_string(kessnar::platform::OwnPid()));
  Tree() {
    fs::remove_all(root);
    for (const char* file : files) fs::create_directories((root / file).parent_path());
    fs::create_directories(root / "empty-path");
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void Put(const char* file, const std::string* content) const {
    if (content == nullptr) {
      fs::remove(root / file);
      return;
    }
    std::ofstream(root / file, std::ios::binary | std::ios::trunc) << *content;
  }
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

bool InRange(double percent) { return percent >= 0 && percent <= 100; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // nvidia-smi is looked up in an empty folder: never found, never started.
  (void)kessnar::platform::SetEnv("PATH", (tree().root / "empty-path").string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = kessnar::fuzz::SplitAtNul(kessnar::fuzz::AsText(data, size));
  const auto part = [&parts](std::size_t i) { return i < parts.size() ? &parts[i] : nullptr; };
  for (std::size_t i = 0; i < files.size(); ++i) tree().Put(files[i], part(i));

  kessnar::hardware::LinuxProvider provider(kessnar::hardware::HostRoots(tree().root),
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
