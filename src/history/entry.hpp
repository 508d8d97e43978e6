#pragma once

// One check read back from the history: the figures the report draws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "models/stats.hpp"

namespace kessnar::history {

struct Figure {
  double usedMB = 0;
  double totalMB = 0;
  double percentage = 0;
};

struct GpuFigure {
  std::int64_t index = 0;
  std::string name{};
  Figure figure{};
};

struct Sensor {
  std::string name{};  // the family: "CPU", "GPU", "NVMe"…
  std::string label{};
  double tempC = 0;
};

// A process holding memory: a VRAM holder or a suggestion's process.
struct Holder {
  std::int64_t pid = 0;
  std::string process{};
  std::optional<std::int64_t> gpuIndex{};  // the VRAM holders'
  double memoryMB = 0;
  std::string kind{};  // "vram" for a holder, else the suggestion's kind
};

struct Model {
  std::string name{};
  double vramMB = 0;
  double sizeMB = 0;
  double offloadPct = 0;
};

struct Entry {
  base::WallTime time{};
  models::Status status = models::Status::OK;
  std::optional<Figure> memory{};  // each figure only when measured (total above 0)
  std::optional<Figure> cpu{};
  std::optional<Figure> swap{};
  std::vector<GpuFigure> gpus{};
  std::vector<Sensor> temps{};
  std::vector<Holder> holders{};
  std::vector<Holder> suggestions{};
  std::vector<Model> models{};
};

}  // namespace kessnar::history
