/*
 * Reduces a stream of checks to a summary fit for drawing. Each check first gets a column index
 * from its time, which places its percentages, temperatures and status; peaks and periods are
 * updated from the same check. When a check falls past the last column, the column width doubles
 * and stored columns merge in pairs, so a series grows with the column count and not with the
 * number of checks. Finish closes a period still open, sorts the lists and moves the result out,
 * so it comes after the last Add.
 */
#include "history_report/summary.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace kessnar::history_report {

namespace {

// A hostile history could name thousands of GPUs or sensors.
constexpr std::size_t maxCharts = 32;
constexpr std::size_t maxSeriesPerChart = 16;
// Widths only double from this one, which lets old columns merge in exact pairs. With 1760
// columns, a check 60 s after the first gives index 1875 at 32 ms, too far, and 937 at 64 ms.
constexpr base::Duration firstWidth{std::chrono::milliseconds(1)};

void addValue(Bucket& bucket, double value) {
  if (!bucket.used) {
    bucket = {.min = value, .max = value, .minFirst = true, .used = true};
    return;
  }
  // Strict comparisons keep the first of equal values. The values 40, 70, 30 end as min 30, max 70
  // and minFirst false, since 30 came after 70.
  if (value < bucket.min) {
    bucket.min = value;
    bucket.minFirst = false;  // the maximum came before this new minimum
  }
  if (value > bucket.max) {
    bucket.max = value;
    bucket.minFirst = true;
  }
}

// `a` is the earlier column of the two.
Bucket merged(const Bucket& a, const Bucket& b) {
  if (!a.used) return b;
  if (!b.used) return a;
  const bool minFromA = a.min <= b.min;
  const bool maxFromA = a.max >= b.max;
  // With the two extremes in different columns, the one in `a` came first. With both in one
  // column, that column's own order holds: 30 to 80 merged with 40 to 50 keeps the order of the
  // first.
  bool minFirst = minFromA;
  if (minFromA == maxFromA) minFirst = minFromA ? a.minFirst : b.minFirst;
  return {.min = std::min(a.min, b.min),
          .max = std::max(a.max, b.max),
          .minFirst = minFirst,
          .used = true};
}

StatusBucket merged(const StatusBucket& a, const StatusBucket& b) {
  if (!a.used) return b;
  if (!b.used) return a;
  // Only the last change is kept, so the later column's from, to and changedAt win unless nothing
  // changed in it.
  StatusBucket out = b.changes > 0 ? b : a;
  out.worst = status::Worse(a.worst, b.worst);
  out.changes = a.changes + b.changes;
  out.used = true;
  return out;
}

template <class T>
void halve(std::vector<T>& columns) {
  // Rounds up so that an odd last column survives alone: five columns become three. Old index i
  // moves to i / 2, the same index that the doubled width gives for its times.
  std::vector<T> half((columns.size() + 1) / 2);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    half[i / 2] = i % 2 == 0 ? columns[i] : merged(half[i / 2], columns[i]);
  }
  columns = std::move(half);
}

template <class T>
T& at(std::vector<T>& columns, std::size_t index) {
  // Columns skipped on the way stay unused, which tells a gap from a zero. Growth may move the
  // elements, so the reference holds only until then.
  if (columns.size() <= index) columns.resize(index + 1);
  return columns[index];
}

// The holders and suggested processes of one check that hold memory.
std::vector<history::Holder> holding(const history::Entry& entry) {
  std::vector<history::Holder> all;
  for (const auto* list : {&entry.holders, &entry.suggestions}) {
    for (const history::Holder& holder : *list) {
      if (holder.memoryMB > 0) all.push_back(holder);
    }
  }
  return all;
}

// A process suggested for its VRAM is also among the holders: one line for both.
bool sameHolder(const history::Holder& a, const history::Holder& b) {
  // The name is compared too, so a PID reused by another program counts as another holder.
  return std::tie(a.pid, a.process) == std::tie(b.pid, b.process);
}

// Keeps each holder's largest figure and the `keep` largest holders.
void keepLargest(std::vector<history::Holder>& top, const std::vector<history::Holder>& seen,
                 std::size_t keep) {
  for (const history::Holder& holder : seen) {
    auto same = std::ranges::find_if(
        top, [&holder](const history::Holder& kept) { return sameHolder(kept, holder); });
    if (same == top.end()) {
      top.push_back(holder);
    } else if (holder.memoryMB > same->memoryMB) {
      *same = holder;
    }
  }
  // Equal figures in PID order, so that the page does not depend on which came first.
  std::ranges::sort(top, [](const history::Holder& a, const history::Holder& b) {
    return a.memoryMB != b.memoryMB ? a.memoryMB > b.memoryMB : a.pid < b.pid;
  });
  // Cutting on each call loses no result: kept figures only grow, and a holder cut earlier comes
  // back if seen again with a large enough figure.
  if (top.size() > keep) top.resize(keep);
}

std::string gpuSubject(const history::GpuFigure& gpu) {
  std::string subject = "VRAM GPU " + std::to_string(gpu.index);
  if (!gpu.name.empty()) subject.append(" (").append(gpu.name).append(")");
  return subject;
}

// Where a chart comes on the page.
std::tuple<int, std::string> rank(const Chart& chart) {
  if (chart.key == "ram") return {0, ""};
  if (chart.key.starts_with("vram-")) return {1, chart.key};
  if (chart.key == "cpu") return {2, ""};
  if (chart.key == "swap") return {3, ""};
  return {4, chart.key};
}

std::optional<status::Thresholds> ruleThresholds(std::string_view label) {
  for (const status::Rule& rule : status::ResourceRules) {
    if (rule.label == label) return rule.thresholds;
  }
  return std::nullopt;
}

}  // namespace

std::size_t Summarizer::column(base::WallTime t) {
  if (summary_.checks == 0) {
    summary_.first = t;
    summary_.bucketWidth = firstWidth;
  }
  for (;;) {
    // A check earlier than the first falls in column 0 instead of giving a negative index.
    const base::Duration since = t > summary_.first ? t - summary_.first : base::Duration::zero();
    const auto index = static_cast<std::size_t>(since / summary_.bucketWidth);
    if (index < columns_) return index;
    widen();
  }
}

void Summarizer::widen() {
  summary_.bucketWidth *= 2;
  // Statuses and series are halved together, so that one index means the same span of time in all
  // of them.
  halve(summary_.statuses);
  for (Chart& chart : summary_.charts) {
    for (Series& series : chart.series) halve(series.buckets);
  }
}

// Finds the chart or creates it. The reference holds only until another chart is added, which may
// move them all.
Chart& Summarizer::chart(const std::string& key) {
  auto found = std::ranges::find(summary_.charts, key, &Chart::key);
  if (found != summary_.charts.end()) return *found;
  Chart made{.key = key, .title = {}, .unit = "%", .thresholds = std::nullopt, .series = {}};
  if (key == "ram") {
    made.title = "Mémoire vive (RAM)";
    made.thresholds = ruleThresholds("RAM");
  } else if (key.starts_with("vram-")) {
    // The title stays empty because the key holds only the index; Add fills it in.
    made.thresholds = ruleThresholds("VRAM");
  } else if (key == "cpu") {
    made.title = "Processeur (CPU)";
    made.thresholds = ruleThresholds("CPU");
  } else if (key == "swap") {
    made.title = "Swap";
    made.thresholds = ruleThresholds("Swap");
  } else {
    // Any other key must begin with "temp-", five characters: "temp-CPU" gives the family "CPU". A
    // key shorter than that would make substr throw.
    const std::string family = key.substr(5);
    made.title = "Températures " + family;
    made.unit = "°C";
    const status::Thresholds limits = status::TempThresholds(family);
    if (limits.warn != 0 || limits.crit != 0) made.thresholds = limits;
  }
  summary_.charts.push_back(std::move(made));
  return summary_.charts.back();
}

void Summarizer::sample(const std::string& chartKey, const std::string& seriesKey,
                        const std::string& label, std::size_t index, double value) {
  // Looked up before calling chart(), which would create the missing chart.
  const bool known =
      std::ranges::find(summary_.charts, chartKey, &Chart::key) != summary_.charts.end();
  if (!known && summary_.charts.size() >= maxCharts) return;
  Chart& target = chart(chartKey);
  auto series = std::ranges::find(target.series, seriesKey, &Series::key);
  if (series == target.series.end()) {
    if (target.series.size() >= maxSeriesPerChart) return;
    target.series.push_back({.key = seriesKey, .label = label, .buckets = {}});
    series = target.series.end() - 1;
  }
  addValue(at(series->buckets, index), value);
}

void Summarizer::Add(const history::Entry& entry) {
  // Comes first: it sets the origin while `checks` is still zero, and it may widen the columns,
  // after which an index computed earlier would point at the wrong time.
  const std::size_t index = column(entry.time);
  // Only steps forward count, and zero stands for none yet: checks at 0, 60 and 90 s give 60, then
  // 30.
  if (summary_.checks > 0 && entry.time > summary_.last) {
    const base::Duration step = entry.time - summary_.last;
    if (summary_.shortestStep == base::Duration::zero() || step < summary_.shortestStep) {
      summary_.shortestStep = step;
    }
  }
  summary_.last = summary_.checks == 0 ? entry.time : std::max(summary_.last, entry.time);
  ++summary_.checks;
  if (entry.memory) sample("ram", "ram", "RAM", index, entry.memory->percentage);
  for (const history::GpuFigure& gpu : entry.gpus) {
    const std::string key = "vram-" + std::to_string(gpu.index);
    Chart& target = chart(key);
    if (target.title.empty()) target.title = gpuSubject(gpu);
    sample(key, key, "GPU " + std::to_string(gpu.index), index, gpu.figure.percentage);
  }
  if (entry.cpu) sample("cpu", "cpu", "CPU", index, entry.cpu->percentage);
  if (entry.swap) sample("swap", "swap", "Swap", index, entry.swap->percentage);
  for (const history::Sensor& sensor : entry.temps) {
    const std::string label = sensor.label.empty() ? sensor.name : sensor.label;
    sample("temp-" + sensor.name, "temp-" + sensor.name + "-" + label, label, index, sensor.tempC);
  }
  addStatus(entry, index);
  addPeaks(entry);
  addPeriod(entry);
}

void Summarizer::addStatus(const history::Entry& entry, std::size_t index) {
  StatusBucket& bucket = at(summary_.statuses, index);
  bucket.worst = bucket.used ? status::Worse(bucket.worst, entry.status) : entry.status;
  bucket.used = true;
  summary_.worst = status::Worse(summary_.worst, entry.status);
  // The first check counts as a change unless it is OK. Returns to OK count as well: OK, WARNING,
  // OK in one column makes two changes, the last from WARNING to OK, with WARNING as the worst.
  const bool changed = previous_ ? *previous_ != entry.status : entry.status != models::Status::OK;
  if (changed) {
    ++bucket.changes;
    ++summary_.alerts;
    bucket.from = previous_;
    bucket.to = entry.status;
    bucket.changedAt = entry.time;
  }
  previous_ = entry.status;
}

void Summarizer::addPeaks(const history::Entry& entry) {
  if (entry.memory &&
      (!summary_.ramPeak || entry.memory->percentage > summary_.ramPeak->figure.percentage)) {
    Peak peak{.subject = "RAM",
              .chartKey = "ram",
              .gpuIndex = std::nullopt,
              .time = entry.time,
              .figure = *entry.memory,
              .holders = {},
              .models = entry.models};
    // RAM holders come from the suggestions, while the VRAM peaks below use the holders listed for
    // their GPU.
    keepLargest(peak.holders, entry.suggestions, topPerPeak);
    summary_.ramPeak = std::move(peak);
  }
  for (const history::GpuFigure& gpu : entry.gpus) {
    auto peak = std::ranges::find(summary_.vramPeaks, std::optional(gpu.index), &Peak::gpuIndex);
    // An equal figure does not replace the peak, so the first check to reach it gives the time and
    // holders.
    if (peak != summary_.vramPeaks.end() && gpu.figure.percentage <= peak->figure.percentage) {
      continue;
    }
    if (peak == summary_.vramPeaks.end()) {
      if (summary_.vramPeaks.size() >= maxCharts) continue;
      summary_.vramPeaks.emplace_back();
      peak = summary_.vramPeaks.end() - 1;
    }
    *peak = {.subject = gpuSubject(gpu),
             .chartKey = "vram-" + std::to_string(gpu.index),
             .gpuIndex = gpu.index,
             .time = entry.time,
             .figure = gpu.figure,
             .holders = {},
             .models = entry.models};
    std::vector<history::Holder> onThisGpu;
    for (const history::Holder& holder : entry.holders) {
      if (holder.gpuIndex == gpu.index && holder.memoryMB > 0) onThisGpu.push_back(holder);
    }
    keepLargest(peak->holders, onThisGpu, topPerPeak);
  }
}

void Summarizer::addPeriod(const history::Entry& entry) {
  if (entry.status == models::Status::OK) {
    if (!current_) return;
    // The period runs up to the first OK check: WARNING at 10:00, CRITICAL at 10:01, OK at 10:02
    // gives 10:00 to 10:02, worst CRITICAL.
    current_->end = entry.time;
    closePeriod(false);
    return;
  }
  if (!current_) {
    current_ = Period{
        .start = entry.time, .end = entry.time, .open = false, .worst = entry.status, .top = {}};
  }
  current_->worst = status::Worse(current_->worst, entry.status);
  // Moves on with each check under pressure, so that a period still open at Finish ends at its
  // last check.
  current_->end = entry.time;
  keepLargest(current_->top, holding(entry), topPerPeriod);
}

void Summarizer::closePeriod(bool open) {
  if (!current_) return;
  current_->open = open;
  // Counted before the limit applies, so the total includes the periods dropped below.
  ++summary_.periodsTotal;
  summary_.periods.push_back(std::move(*current_));
  // Moving out leaves the optional engaged; without the reset the next check would extend an
  // emptied period.
  current_.reset();
  if (summary_.periods.size() <= maxPeriods) return;
  // The shortest goes; the latest of equals stays.
  auto shortest = std::ranges::min_element(summary_.periods, {},
                                           [](const Period& p) { return p.end - p.start; });
  summary_.periods.erase(shortest);
}

Summary Summarizer::Finish() {
  if (current_) closePeriod(true);
  // Starts, chart keys and GPUs are each unique: a plain sort is stable enough.
  std::ranges::sort(summary_.periods, {}, &Period::start);
  std::ranges::sort(summary_.charts, {}, rank);
  std::ranges::sort(summary_.vramPeaks, {}, &Peak::gpuIndex);
  // A plain return would copy a member, so the move is written out.
  return std::move(summary_);
}

}  // namespace kessnar::history_report
