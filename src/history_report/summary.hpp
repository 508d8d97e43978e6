#pragma once

// What a history says, in a size set by the charts' width rather than by the
// history's length: each series decimated to its minimum and maximum per
// column, the periods under pressure, the peaks and who held the memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "history/entry.hpp"
#include "models/stats.hpp"
#include "status/rules.hpp"

namespace kessnar::history_report {

// One column of a series: the least and largest values that fell in it, and
// which came first.
struct Bucket {
  double min = 0;
  double max = 0;
  bool minFirst = true;
  bool used = false;
};

struct Series {
  std::string key{};    // "ram", "vram-0", "temp-CPU-k10temp Tctl"…
  std::string label{};  // its name in the legend
  std::vector<Bucket> buckets{};
};

// The overall status of one column, and the status changes that fell in it.
struct StatusBucket {
  models::Status worst = models::Status::OK;
  bool used = false;
  std::uint32_t changes = 0;
  std::optional<models::Status> from{};  // the last change: from (none: the first check)
  models::Status to = models::Status::OK;
  base::WallTime changedAt{};
};

struct Chart {
  std::string key{};  // "ram", "vram-0", "cpu", "swap", "temp-CPU"…
  std::string title{};
  std::string unit{};  // "%" or "°C"
  std::optional<status::Thresholds> thresholds{};
  std::vector<Series> series{};
};

// The largest figure of a resource, and who held memory at that moment.
struct Peak {
  std::string subject{};  // "RAM", "VRAM GPU 0 (name)"
  std::string chartKey{};
  std::optional<std::int64_t> gpuIndex{};
  base::WallTime time{};
  history::Figure figure{};
  std::vector<history::Holder> holders{};  // the largest first
  std::vector<history::Model> models{};
};

// Consecutive checks whose overall status was WARNING or CRITICAL.
struct Period {
  base::WallTime start{};
  base::WallTime end{};  // the first check back to OK, or the last check
  bool open = false;     // the history ends under pressure
  models::Status worst = models::Status::Warning;
  std::vector<history::Holder> top{};  // the largest holders seen, the largest first
};

struct Summary {
  std::uint64_t checks = 0;
  base::WallTime first{};
  base::WallTime last{};
  base::Duration bucketWidth{};   // columns start at `first` (the first check read), this wide
  base::Duration shortestStep{};  // between two checks that follow each other
  std::vector<StatusBucket> statuses{};
  std::vector<Chart> charts{};  // RAM, each GPU's VRAM, CPU, swap, temperatures
  std::optional<Peak> ramPeak{};
  std::vector<Peak> vramPeaks{};  // one per GPU
  std::vector<Period> periods{};  // in time order; the longest when there were more
  std::uint64_t periodsTotal = 0;
  models::Status worst = models::Status::OK;
  std::uint64_t alerts = 0;  // status changes, the first status included when not OK
};

// How many periods are kept, how many holders per period and per peak.
inline constexpr std::size_t maxPeriods = 200;
inline constexpr std::size_t topPerPeriod = 3;
inline constexpr std::size_t topPerPeak = 5;

class Summarizer {
 public:
  // Keeps between columns / 2 and `columns` columns per series.
  explicit Summarizer(std::size_t columns) : columns_(columns < 2 ? 2 : columns) {}

  void Add(const history::Entry& entry);
  Summary Finish();

 private:
  std::size_t column(base::WallTime t);
  void widen();
  Chart& chart(const std::string& key);
  void sample(const std::string& chartKey, const std::string& seriesKey, const std::string& label,
              std::size_t at, double value);
  void addStatus(const history::Entry& entry, std::size_t at);
  void addPeaks(const history::Entry& entry);
  void addPeriod(const history::Entry& entry);
  void closePeriod(bool open);

  std::size_t columns_;
  Summary summary_;
  std::optional<models::Status> previous_;
  std::optional<Period> current_;
};

}  // namespace kessnar::history_report
