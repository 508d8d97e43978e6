// The kernel's GPU readers on synthetic files: the input, cut at its NUL
// bytes, gives the files of a one-card /sys and a one-process /proc in the
// order of `files` (missing parts: missing files); the process's descriptor 3
// links to the card. What the readers accept must be in range.
#include <array>
#include <filesystem>
#include <string>

#include "file_tree.hpp"
#include "fuzz_input.hpp"
#include "hardware/drm/drm.hpp"

namespace {

namespace fs = std::filesystem;
using kessnar::fuzz::Require;

// The order is the input format: part i becomes the content of files[i]. Moving or inserting an
// entry changes what existing inputs mean.
constexpr std::array<const char*, 16> files{
    "sys/class/drm/card0/device/uevent",
    "sys/class/drm/card0/device/vendor",
    "sys/class/drm/card0/device/device",
    "sys/class/drm/card0/device/product_name",
    "sys/class/drm/card0/device/mem_info_vram_total",
    "sys/class/drm/card0/device/mem_info_vram_used",
    "sys/class/drm/card0/device/gpu_busy_percent",
    "sys/class/drm/card0/device/tile0/memory/physical_vram_size_bytes",
    "sys/class/drm/card0/device/hwmon/hwmon0/name",
    "sys/class/drm/card0/device/hwmon/hwmon0/temp1_input",
    "sys/class/drm/card0/device/hwmon/hwmon0/temp1_label",
    "sys/class/drm/card0/device/hwmon/hwmon0/temp2_input",
    "sys/class/drm/card0/device/hwmon/hwmon0/temp2_label",
    "sys/class/drm/card0/device/hwmon/hwmon0/in1_label",
    "proc/4242/comm",
    "proc/4242/fdinfo/3",
};

// Built on the first call, which empties and recreates the root; later calls share that tree until
// its destructor removes it at normal exit.
const kessnar::fuzz::FileTree& tree() {
  static const kessnar::fuzz::FileTree instance("kessnar-fuzz-drm", files);
  return instance;
}

}  // namespace

// Runs once before the inputs. The tree creates only the parents of the listed files, which do not
// include fd, so it is made here. Put never touches the link, so it outlasts each input, and its
// target need not exist.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::create_directories(tree().root() / "proc/4242/fd");
  fs::create_symlink("/dev/dri/renderD128", tree().root() / "proc/4242/fd/3");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = kessnar::fuzz::SplitAtNul(kessnar::fuzz::AsText(data, size));
  // Each file is rewritten or removed every time, so nothing remains from the previous input. Two
  // parts fill uevent and vendor and remove the other 14; parts past the sixteenth are ignored.
  for (std::size_t i = 0; i < files.size(); ++i) {
    tree().Put(files[i], i < parts.size() ? &parts[i] : nullptr);
  }
  const fs::path proc = tree().root() / "proc", sys = tree().root() / "sys";
  kessnar::hardware::FailureLog log;
  const auto devices = kessnar::hardware::ReadDrmDevices(sys);

  // The failed result stands for an earlier source that gave nothing, so a list that comes back
  // can hold only the synthetic card.
  if (auto gpus = kessnar::hardware::WithKernelGPUs(kessnar::base::fail("-"), proc, devices, log)) {
    Require(gpus->size() == 1);
    const auto& gpu = gpus->front();
    Require(gpu.Index == 0 && gpu.TotalMB > 0 && gpu.UsedMB >= 0 && gpu.UsedMB <= gpu.TotalMB);
    Require(gpu.Percentage >= 0 && gpu.Percentage <= 100);
  }
  for (const auto& sensor : kessnar::hardware::KernelGPUTemps(devices))
    Require(sensor.Name == "GPU");
  // Again starts from a failure: a row can describe only process 4242, with some VRAM and -1 for
  // the RAM not measured here.
  auto processes =
      kessnar::hardware::WithKernelVRAMProcesses(kessnar::base::fail("-"), proc, devices, log);
  if (processes) {
    Require(processes->size() <= 1);
    for (const auto& p : *processes) Require(p.PID == 4242 && p.VRAMMB > 0 && p.RAMMB == -1);
  }
  (void)log.Take();
  return 0;
}
