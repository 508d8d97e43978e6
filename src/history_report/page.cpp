/*
 * Renders a Summary as a self-contained HTML page or as a JSON document. Page writes the header,
 * then, if there were checks, the SVG charts, the peak sections and the table of periods, by
 * appending to one string. The charts share a time axis taken from the summary's status buckets,
 * so the shades, curves and alert marks of one column line up; vertical positions come from a
 * Scale worked out per chart. Names and labels go through HtmlEscape on their way into the page,
 * while Json leaves quoting to the JSON writer.
 */
#include "history_report/page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"

namespace kessnar::history_report {

namespace {

// Pixel layout of the charts: the plot's bottom is at 14 + 180 = 194, which leaves 36 below it for
// the time labels. The 56 on the left hold the value labels.
constexpr double svgWidth = 960;
constexpr double svgHeight = 230;
constexpr double plotLeft = 56;
constexpr double plotTop = 14;
constexpr double plotHeight = 180;
constexpr auto plotPixels = static_cast<double>(plotWidth);
// Series i takes colour i modulo 8, in the curve and in the legend alike, so a ninth series gets
// the first colour again.
constexpr std::array<std::string_view, 8> palette = {"#1f6fb4", "#d2551e", "#2c9f4b", "#8e44ad",
                                                     "#8c564b", "#d6379c", "#13a3b8", "#a29a12"};

// Inlined in the page. The status classes are built from the status words, upper case for
// `.status-` and lower case in the charts, so a new word needs its rules here. The two threshold
// colours are written again in appendChart's legend.
constexpr std::string_view style = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:24px auto;max-width:1000px;color:#1c232b;background:#fff}
h1{font-size:1.5em;margin:0 0 4px}h2{font-size:1.2em;margin:28px 0 8px;border-bottom:1px solid #d5dbe1;padding-bottom:4px}
h3{font-size:1em;margin:18px 0 6px}p.meta{color:#4a5663;margin:2px 0}
svg{display:block;background:#fbfcfd;border:1px solid #e1e6eb}
svg text{font-size:11px;fill:#4a5663}svg .axis{stroke:#9aa5b1;stroke-width:1}svg .grid{stroke:#e6eaee;stroke-width:1}
svg .series{fill:none;stroke-width:1.6;stroke-linejoin:round}
svg .threshold{stroke-width:1.2;stroke-dasharray:6 4}svg .threshold.warning{stroke:#d98e04}svg .threshold.critical{stroke:#c0262d}
svg .shade.warning{fill:#f6c344;fill-opacity:.22}svg .shade.critical{fill:#e0454b;fill-opacity:.2}
svg .alert polygon{stroke:#fff;stroke-width:.8}svg .alert.warning polygon{fill:#d98e04}svg .alert.critical polygon{fill:#c0262d}svg .alert.ok polygon{fill:#2c9f4b}
svg .peak{fill:none;stroke:#1c232b;stroke-width:1.6}
ul.legend{list-style:none;padding:0;margin:4px 0 0;display:flex;flex-wrap:wrap;gap:14px;font-size:.9em}
ul.legend span{display:inline-block;width:14px;height:4px;margin-right:5px;vertical-align:middle}
table{border-collapse:collapse;font-size:.92em;margin:4px 0}th,td{border:1px solid #d5dbe1;padding:3px 8px;text-align:left}
th{background:#f0f3f6}td.num{text-align:right}
.status-WARNING{color:#a86b00;font-weight:600}.status-CRITICAL{color:#c0262d;font-weight:600}.status-OK{color:#2c7a3f;font-weight:600}
)";

std::string word(models::Status status) { return std::string(status::Word(status)); }

// Lower case for the CSS classes of shades and alerts.
std::string lowerWord(models::Status status) { return base::ToLower(status::Word(status)); }

// Drops the decimals when they are all zero: with one decimal, 85 prints as "85" and 85.5 as
// "85.5"; with two, 85.5 stays "85.50".
std::string number(double value, int decimals) {
  std::string text = base::Fixed(value, decimals);
  if (decimals > 0 && text.ends_with(std::string(".") + std::string(decimals, '0'))) {
    text.resize(text.size() - static_cast<std::size_t>(decimals) - 1);
  }
  return text;
}

// One decimal keeps paths of many points short.
std::string coordinate(double value) { return base::Fixed(value, 1); }

// Local time for the visible text; the `data-time` attributes and the JSON are in UTC.
std::string localText(base::WallTime t) { return base::DateTimeText(platform::ToLocal(t)); }

std::string two(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "12:04:05" within a day, "17/12 12:04" over longer spans.
std::string tickText(base::WallTime t, bool longSpan) {
  const base::LocalTime local = platform::ToLocal(t);
  if (longSpan) {
    return two(local.day) + "/" + two(local.month) + " " + two(local.hour) + ":" +
           two(local.minute);
  }
  return base::TimeOfDayText(local);
}

// Shows the largest unit reached and the one below it: 90,061 s is "1 j 1 h", 3,661 s "1 h 01
// min", 61 s "1 min 01 s". Half a second is added before the division to round, and a negative
// duration counts as 0.
std::string durationText(base::Duration d) {
  // To the nearest second: checks a second apart are seldom exactly so.
  const std::int64_t seconds =
      std::max<std::int64_t>((d.count() + base::nanosPerSecond / 2) / base::nanosPerSecond, 0);
  const std::int64_t days = seconds / 86400;
  const std::int64_t hours = seconds % 86400 / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  const std::int64_t rest = seconds % 60;
  if (days > 0) return std::to_string(days) + " j " + std::to_string(hours) + " h";
  if (hours > 0) return std::to_string(hours) + " h " + two(static_cast<int>(minutes)) + " min";
  if (minutes > 0) return std::to_string(minutes) + " min " + two(static_cast<int>(rest)) + " s";
  return std::to_string(rest) + " s";
}

// Returns HTML with the name already escaped: callers insert it as it is. An unnamed process shows
// as "?".
std::string holderText(const history::Holder& holder) {
  std::string text = HtmlEscape(holder.process.empty() ? "?" : holder.process);
  text.append(" (PID ").append(std::to_string(holder.pid));
  if (holder.gpuIndex) text.append(", GPU ").append(std::to_string(*holder.gpuIndex));
  text.append(") — ").append(number(holder.memoryMB, 0)).append(" MB");
  return text;
}

// The time axis shared by every chart: one column per status bucket.
class Axis {
 public:
  // At least one column, since the positions below divide by the count.
  explicit Axis(const Summary& summary)
      : summary_(summary), columns_(std::max<std::size_t>(summary.statuses.size(), 1)) {}

  // The middle of a column, where points are drawn: with 4 columns, column 0 sits an eighth of the
  // way along the plot.
  double x(std::size_t column) const {
    return plotLeft +
           (static_cast<double>(column) + 0.5) * plotPixels / static_cast<double>(columns_);
  }
  // The left edge of a column; edge(columns()) is the plot's right edge.
  double edge(std::size_t column) const {
    return plotLeft + static_cast<double>(column) * plotPixels / static_cast<double>(columns_);
  }
  std::size_t column(base::WallTime t) const {
    // Earlier times go to column 0 before the conversion to an unsigned index, where a negative
    // would turn huge; a zero width would divide by zero.
    if (t <= summary_.first || summary_.bucketWidth <= base::Duration::zero()) return 0;
    const auto index = static_cast<std::size_t>((t - summary_.first) / summary_.bucketWidth);
    // A time at or past the end falls into the last column.
    return std::min(index, columns_ - 1);
  }
  // `fraction` runs from 0 to 1 over the whole axis, last column included, so 1 gives the end of
  // that column.
  base::WallTime timeAt(double fraction) const {
    const auto span = summary_.bucketWidth * static_cast<std::int64_t>(columns_);
    return summary_.first + std::chrono::duration_cast<base::Duration>(span * fraction);
  }
  bool longSpan() const {
    return summary_.bucketWidth * static_cast<std::int64_t>(columns_) > std::chrono::hours(24);
  }
  // Columns further apart than this are not joined: the recorder was not running.
  std::size_t gapColumns() const {
    const base::Duration width = summary_.bucketWidth;
    // Two columns, or five times shortestStep when that is longer. With 1 s columns and a 5 s step
    // the limit is 25 columns; with 60 s columns and the same step it is 2.
    const base::Duration limit = std::max(2 * width, 5 * summary_.shortestStep);
    return width > base::Duration::zero() ? static_cast<std::size_t>(limit / width) : 2;
  }
  std::size_t columns() const { return columns_; }

 private:
  // Kept by reference: the summary must outlive the axis.
  const Summary& summary_;
  std::size_t columns_;
};

// Maps a value to an SVG height, where y grows downwards: on 0..100, 0 gives 194, 50 gives 104 and
// 100 gives 14. `high` must be above `low`, as y divides by their difference.
struct Scale {
  double low = 0;
  double high = 100;
  double y(double value) const {
    // A value outside the scale is drawn on its border.
    const double clamped = std::clamp(value, low, high);
    return plotTop + plotHeight * (1 - (clamped - low) / (high - low));
  }
};

// Percentages keep the fixed 0..100. Other units start at 0 and reach at least 10 past the
// critical threshold and 5 past the highest bucket, rounded up to a ten: a threshold of 90 gives
// 100, and a reading of 97 then gives 102, so 110. The floor of 10 keeps the scale from being
// empty when nothing was measured.
Scale scaleOf(const Chart& chart) {
  if (chart.unit == "%") return {};
  double high = chart.thresholds ? chart.thresholds->crit + 10 : 0;
  for (const Series& series : chart.series) {
    for (const Bucket& bucket : series.buckets) {
      if (bucket.used) high = std::max(high, bucket.max + 5);
    }
  }
  return {.low = 0, .high = std::max(10.0, std::ceil(high / 10) * 10)};
}

// An unclosed <line> across the whole plot at height `y`, `attributes` first.
std::string lineAcrossPlot(std::string_view attributes, double y) {
  const std::string at = coordinate(y);
  std::string line = "<line ";
  line.append(attributes)
      .append(" x1=\"")
      .append(coordinate(plotLeft))
      .append("\" x2=\"")
      .append(coordinate(plotLeft + plotPixels))
      .append("\" y1=\"")
      .append(at)
      .append("\" y2=\"")
      .append(at)
      .append("\"");
  return line;
}

// Five lines with labels at the quarters of the scale, then the time axis with five labels at the
// quarters of its span.
void appendGrid(std::string& svg, const Axis& axis, const Scale& scale, const Chart& chart) {
  for (int step = 0; step <= 4; ++step) {
    const double value = scale.low + (scale.high - scale.low) * step / 4;
    svg.append(lineAcrossPlot("class=\"grid\"", scale.y(value))).append("/>");
    // The 4 px lower the baseline so that the 11 px text sits about level with its line.
    svg.append("<text x=\"")
        .append(coordinate(plotLeft - 6))
        .append("\" y=\"")
        .append(coordinate(scale.y(value) + 4))
        .append("\" text-anchor=\"end\">")
        .append(number(value, 0))
        .append(" ")
        .append(chart.unit)
        .append("</text>");
  }
  svg.append(lineAcrossPlot("class=\"axis\"", plotTop + plotHeight)).append("/>");
  for (int step = 0; step <= 4; ++step) {
    const double fraction = step / 4.0;
    // The outer labels are anchored inwards, so they do not stick out at the plot's ends.
    const char* anchor = step == 0 ? "start" : step == 4 ? "end" : "middle";
    svg += "<text x=\"" + coordinate(plotLeft + plotPixels * fraction) + "\" y=\"" +
           coordinate(plotTop + plotHeight + 18) + "\" text-anchor=\"" + anchor + "\">" +
           tickText(axis.timeAt(fraction), axis.longSpan()) + "</text>";
  }
}

// A status holds from its check to the next one: each run of checks of one
// status is shaded up to the check that ended it.
void appendShades(std::string& svg, const Axis& axis, const Summary& summary) {
  // Unused columns are left out first, so a gap neither ends a run nor changes its status. With
  // OK, WARNING, unused, WARNING, CRITICAL, the WARNING shade goes from column 1 to column 4.
  std::vector<std::size_t> used;
  for (std::size_t column = 0; column < summary.statuses.size(); ++column) {
    if (summary.statuses[column].used) used.push_back(column);
  }
  std::size_t i = 0;
  while (i < used.size()) {
    const models::Status status = summary.statuses[used[i]].worst;
    std::size_t next = i + 1;
    while (next < used.size() && summary.statuses[used[next]].worst == status) ++next;
    if (status != models::Status::OK) {
      const double from = axis.x(used[i]);
      // The last run has no check after it and stops at the right edge of its last column.
      const double to = next < used.size() ? axis.x(used[next]) : axis.edge(used[next - 1] + 1);
      svg += "<rect class=\"shade " + lowerWord(status) + "\" x=\"" + coordinate(from) + "\" y=\"" +
             coordinate(plotTop) + "\" width=\"" + coordinate(to - from) + "\" height=\"" +
             coordinate(plotHeight) + "\"/>";
    }
    i = next;
  }
}

void appendThresholds(std::string& svg, const Chart& chart, const Scale& scale) {
  if (!chart.thresholds) return;
  for (const auto& [name, value] : {std::pair{"warning", chart.thresholds->warn},
                                    std::pair{"critical", chart.thresholds->crit}}) {
    // Scale::y would clamp it and draw it along the top edge, at a wrong value.
    if (value > scale.high) continue;
    const char* shown = std::string_view(name) == "warning" ? "WARNING" : "CRITICAL";
    std::string attributes = "class=\"threshold ";
    attributes.append(name).append("\" data-value=\"").append(number(value, 1)).append("\"");
    // lineAcrossPlot leaves the tag open, which lets the title go inside the line.
    svg.append(lineAcrossPlot(attributes, scale.y(value)))
        .append("><title>")
        .append(shown)
        .append(" à ")
        .append(number(value, 1))
        .append(" ")
        .append(chart.unit)
        .append("</title></line>");
  }
}

// Draws one path through the used columns. A column gives its minimum and maximum in the order
// they came, so a short spike stays visible however many checks the column covers: with 40 then
// 70, the path goes to 40, then straight up to 70.
void appendSeries(std::string& svg, const Axis& axis, const Scale& scale, const Series& series,
                  std::string_view color) {
  std::string path;
  std::optional<std::size_t> previous;
  double low = 0;
  double high = 0;
  std::size_t used = 0;
  for (std::size_t column = 0; column < series.buckets.size(); ++column) {
    const Bucket& bucket = series.buckets[column];
    if (!bucket.used) continue;
    // Within gapColumns the path goes on with L; past it, M lifts the pen and leaves the gap
    // blank.
    const bool join = previous && column - *previous <= axis.gapColumns();
    const std::string x = coordinate(axis.x(column));
    const double first = bucket.minFirst ? bucket.min : bucket.max;
    const double second = bucket.minFirst ? bucket.max : bucket.min;
    path += (join ? " L" : path.empty() ? "M" : " M") + x + " " + coordinate(scale.y(first));
    if (second != first) path += " L" + x + " " + coordinate(scale.y(second));
    // The first used column sets both bounds; their initial 0 is not a reading.
    low = used == 0 ? bucket.min : std::min(low, bucket.min);
    high = used == 0 ? bucket.max : std::max(high, bucket.max);
    ++used;
    previous = column;
  }
  // A series without readings gets no path, though appendChart still lists it in the legend.
  if (used == 0) return;
  svg += "<path class=\"series\" data-series=\"" + HtmlEscape(series.key) + "\" data-min=\"" +
         number(low, 2) + "\" data-max=\"" + number(high, 2) + "\" data-columns=\"" +
         std::to_string(used) + "\" stroke=\"" + std::string(color) + "\" d=\"" + path +
         "\"><title>" + HtmlEscape(series.label) + "</title></path>";
}

// Draws a downward triangle for each column in which the status changed, its tip 1 px inside the
// plot. A bucket without `from` marks the initial status, and several changes in one column share
// a mark whose title gives their number.
void appendAlerts(std::string& svg, const Axis& axis, const Summary& summary) {
  for (std::size_t column = 0; column < summary.statuses.size(); ++column) {
    const StatusBucket& bucket = summary.statuses[column];
    if (bucket.changes == 0) continue;
    const double x = axis.x(column);
    std::string title =
        bucket.from ? "Changement de statut : " + word(*bucket.from) + " -> " + word(bucket.to)
                    : "Statut initial : " + word(bucket.to);
    title += " (" + localText(bucket.changedAt) + ")";
    if (bucket.changes > 1) title += ", " + std::to_string(bucket.changes) + " changements ici";
    svg += "<g class=\"alert " + lowerWord(bucket.to) + "\" data-to=\"" + word(bucket.to) +
           "\" data-from=\"" + (bucket.from ? word(*bucket.from) : "") + "\" data-changes=\"" +
           std::to_string(bucket.changes) + "\" data-time=\"" + base::Rfc3339Utc(bucket.changedAt) +
           "\"><title>" + title + "</title><polygon points=\"" + coordinate(x - 5) + "," +
           coordinate(plotTop - 8) + " " + coordinate(x + 5) + "," + coordinate(plotTop - 8) + " " +
           coordinate(x) + "," + coordinate(plotTop + 1) + "\"/></g>";
  }
}

// The circle goes to the middle of the column holding the peak, the x of the curve's point, rather
// than to the exact time.
void appendPeak(std::string& svg, const Axis& axis, const Scale& scale, const Peak& peak) {
  svg += "<circle class=\"peak\" data-value=\"" + number(peak.figure.percentage, 2) +
         "\" data-time=\"" + base::Rfc3339Utc(peak.time) + "\" cx=\"" +
         coordinate(axis.x(axis.column(peak.time))) + "\" cy=\"" +
         coordinate(scale.y(peak.figure.percentage)) +
         "\" r=\"5\"><title>Pic : " + number(peak.figure.percentage, 1) + " % (" +
         localText(peak.time) + ")</title></circle>";
}

// The RAM peak is matched first, then the VRAM ones by chart key. The pointer points into
// `summary`; null means the chart has no peak to mark.
const Peak* peakOf(const Summary& summary, const Chart& chart) {
  if (summary.ramPeak && summary.ramPeak->chartKey == chart.key) return &*summary.ramPeak;
  auto found = std::ranges::find(summary.vramPeaks, chart.key, &Peak::chartKey);
  return found == summary.vramPeaks.end() ? nullptr : &*found;
}

void appendChart(std::string& page, const Summary& summary, const Chart& chart) {
  const Axis axis(summary);
  const Scale scale = scaleOf(chart);
  page += "<section class=\"chart\" data-chart=\"" + HtmlEscape(chart.key) + "\"><h3>" +
          HtmlEscape(chart.title) + "</h3>";
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(svgWidth, 0) +
                    "\" height=\"" + number(svgHeight, 0) + "\" viewBox=\"0 0 " +
                    number(svgWidth, 0) + " " + number(svgHeight, 0) + "\" role=\"img\">";
  // SVG paints in document order: shades lie at the bottom, then grid, thresholds and curves, with
  // the peak and the alerts on top.
  appendShades(svg, axis, summary);
  appendGrid(svg, axis, scale, chart);
  appendThresholds(svg, chart, scale);
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    appendSeries(svg, axis, scale, chart.series[i], palette[i % palette.size()]);
  }
  if (const Peak* peak = peakOf(summary, chart)) appendPeak(svg, axis, scale, *peak);
  appendAlerts(svg, axis, summary);
  svg += "</svg>";
  page += svg;
  page += "<ul class=\"legend\">";
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    page += "<li><span style=\"background:" + std::string(palette[i % palette.size()]) +
            "\"></span>" + HtmlEscape(chart.series[i].label) + "</li>";
  }
  if (chart.thresholds) {
    page += "<li><span style=\"background:#d98e04\"></span>seuil WARNING " +
            number(chart.thresholds->warn, 1) + " " + chart.unit +
            "</li><li><span style=\"background:#c0262d\"></span>seuil CRITICAL " +
            number(chart.thresholds->crit, 1) + " " + chart.unit + "</li>";
  }
  page += "</ul></section>\n";
}

void appendHolderTable(std::string& page, const std::vector<history::Holder>& holders) {
  // An empty list gets a sentence instead of a table with no rows.
  if (holders.empty()) {
    page += "<p class=\"meta\">Aucun processus relevé à ce moment.</p>";
    return;
  }
  page +=
      "<table class=\"holders\"><tr><th>Processus</th><th>PID</th><th>Type</th>"
      "<th>Mémoire (MB)</th></tr>";
  for (const history::Holder& holder : holders) {
    std::string kind = HtmlEscape(holder.kind);
    if (holder.gpuIndex) kind += " (GPU " + std::to_string(*holder.gpuIndex) + ")";
    page += "<tr><td class=\"process\">" + HtmlEscape(holder.process) + "</td><td class=\"num\">" +
            std::to_string(holder.pid) + "</td><td>" + kind + "</td><td class=\"num\">" +
            number(holder.memoryMB, 0) + "</td></tr>";
  }
  page += "</table>";
}

void appendPeakSection(std::string& page, const Peak& peak) {
  page += "<section class=\"peak\" data-peak=\"" + HtmlEscape(peak.chartKey) + "\"><h3>" +
          HtmlEscape(peak.subject) + " : " + number(peak.figure.percentage, 1) + " % (" +
          number(peak.figure.usedMB, 0) + "/" + number(peak.figure.totalMB, 0) + " MB) le " +
          localText(peak.time) + "</h3>";
  appendHolderTable(page, peak.holders);
  // Unlike the holders, an empty model list leaves no trace.
  if (!peak.models.empty()) {
    page +=
        "<table class=\"models\"><tr><th>Modèle actif</th><th>VRAM (MB)</th>"
        "<th>Taille (MB)</th><th>Hors VRAM (%)</th></tr>";
    for (const history::Model& model : peak.models) {
      page += "<tr><td>" + HtmlEscape(model.name) + "</td><td class=\"num\">" +
              number(model.vramMB, 0) + "</td><td class=\"num\">" + number(model.sizeMB, 0) +
              "</td><td class=\"num\">" + number(model.offloadPct, 1) + "</td></tr>";
    }
    page += "</table>";
  }
  page += "</section>\n";
}

void appendPeriods(std::string& page, const Summary& summary) {
  page += "<h2>Périodes sous pression</h2>";
  if (summary.periods.empty()) {
    page += "<p class=\"meta\">Aucune période WARNING ou CRITICAL.</p>";
    return;
  }
  // The summary may list fewer periods than it counted; the note then gives both numbers.
  if (summary.periodsTotal > summary.periods.size()) {
    page += "<p class=\"meta\">" + std::to_string(summary.periodsTotal) +
            " périodes au total ; les " + std::to_string(summary.periods.size()) +
            " plus longues sont listées.</p>";
  }
  page +=
      "<table class=\"periods\"><tr><th>Début</th><th>Fin</th><th>Durée</th><th>Statut</th>"
      "<th>Plus gros détenteur</th><th>Ensuite</th></tr>";
  for (const Period& period : summary.periods) {
    const std::string worst = word(period.worst);
    page.append("<tr><td>")
        .append(localText(period.start))
        .append("</td><td>")
        .append(period.open ? "(en cours) " : "")
        .append(localText(period.end))
        .append("</td><td class=\"num\">")
        .append(durationText(period.end - period.start))
        .append("</td><td class=\"status-")
        .append(worst)
        .append("\">")
        .append(worst)
        .append("</td><td>");
    // The first holder has its own column and the others share the last one, so the order of `top`
    // decides which is shown as the biggest. No holder gives a dash, and a single one leaves the
    // last cell empty.
    page += period.top.empty() ? "—" : holderText(period.top.front());
    page += "</td><td>";
    for (std::size_t i = 1; i < period.top.size(); ++i) {
      if (i > 1) page += "<br>";
      page += holderText(period.top[i]);
    }
    page += "</td></tr>";
  }
  page += "</table>\n";
}

void appendHeader(std::string& page, const Summary& summary, const Source& source) {
  page += "<h1>KESSNAR Pro — historique des mesures</h1>";
  page += "<p class=\"meta\">Fichier : " + HtmlEscape(source.path) + " (" +
          std::to_string(source.files) + (source.files > 1 ? " fichiers" : " fichier") + ")</p>";
  // Without checks there are no dates or statuses to show, and Page leaves out the other sections
  // on the same test.
  if (summary.checks == 0) {
    page += "<p class=\"meta\">Aucune mesure dans l'historique pour cette période.</p>";
    return;
  }
  const std::string worst = word(summary.worst);
  page += "<p class=\"meta\">Du " + localText(summary.first) + " au " + localText(summary.last) +
          " (" + durationText(summary.last - summary.first) +
          ") : " + std::to_string(summary.checks) + " mesures, " + std::to_string(summary.alerts) +
          " changements de statut, pire statut <span class=\"status-" + worst + "\">" + worst +
          "</span>.</p>";
  if (source.ignored > 0) {
    page += "<p class=\"meta\">" + std::to_string(source.ignored) +
            " ligne(s) illisible(s) ignorée(s).</p>";
  }
}

// `gpu_index` is left out, not null, when the holder has none; it is added before `memory_mb`, so
// the two are appended in a fixed order.
base::json::Value holderJson(const history::Holder& holder) {
  base::json::Object object{
      {"pid", holder.pid}, {"process", holder.process}, {"kind", holder.kind}};
  if (holder.gpuIndex) object.emplace_back("gpu_index", *holder.gpuIndex);
  object.emplace_back("memory_mb", holder.memoryMB);
  return object;
}

base::json::Array holdersJson(const std::vector<history::Holder>& holders) {
  base::json::Array array;
  for (const history::Holder& holder : holders) array.push_back(holderJson(holder));
  return array;
}

base::json::Value peakJson(const Peak& peak) {
  base::json::Object object{{"timestamp", base::Rfc3339Utc(peak.time)}};
  // Left out for a peak that is not tied to a GPU.
  if (peak.gpuIndex) object.emplace_back("gpu_index", *peak.gpuIndex);
  object.emplace_back("used_mb", peak.figure.usedMB);
  object.emplace_back("total_mb", peak.figure.totalMB);
  object.emplace_back("percentage", peak.figure.percentage);
  object.emplace_back("top_holders", holdersJson(peak.holders));
  base::json::Array models;
  for (const history::Model& model : peak.models) {
    models.push_back(base::json::Object{{"name", model.name},
                                        {"vram_mb", model.vramMB},
                                        {"size_mb", model.sizeMB},
                                        {"offload_pct", model.offloadPct}});
  }
  object.emplace_back("active_models", std::move(models));
  return object;
}

}  // namespace

// Goes through the text once, so the `&` of an entity just written is not escaped again. Both
// quotes are covered because the result also goes into attributes such as data-chart. Bytes
// outside ASCII reach the default case and are copied unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : base::Printable(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The stylesheet is written into the head, and the whole page is built in memory before it is
// returned.
std::string Page(const Summary& summary, const Source& source) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>KESSNAR Pro — historique</title><style>";
  page += style;
  page += "</style></head><body>\n";
  appendHeader(page, summary, source);
  if (summary.checks > 0) {
    page +=
        "<h2>Au fil du temps</h2><p class=\"meta\">Zones orangées : WARNING, rouges : "
        "CRITICAL ; triangles : changements de statut ; cercle : pic.</p>\n";
    for (const Chart& chart : summary.charts) appendChart(page, summary, chart);
    page += "<h2>Aux pics de mémoire</h2>";
    if (summary.ramPeak) appendPeakSection(page, *summary.ramPeak);
    for (const Peak& peak : summary.vramPeaks) appendPeakSection(page, peak);
    appendPeriods(page, summary);
  }
  page += "<p class=\"meta\">Page produite par kessnar-cli " KESSNAR_VERSION
          ", sans script ni ressource externe.</p></body></html>\n";
  return page;
}

// The summary for programs, without the charts. Absent values are left out: `from` and `to`
// without checks, `open` on a finished period, `ram` without a RAM peak. The lists stay, empty if
// need be. Fails when the writer does.
base::Result<std::string> Json(const Summary& summary, const Source& source) {
  base::json::Object document{{"history", source.path},
                              {"files", static_cast<std::int64_t>(source.files)},
                              {"checks", static_cast<std::int64_t>(summary.checks)},
                              {"ignored_lines", static_cast<std::int64_t>(source.ignored)}};
  if (summary.checks > 0) {
    document.emplace_back("from", base::Rfc3339Utc(summary.first));
    document.emplace_back("to", base::Rfc3339Utc(summary.last));
  }
  document.emplace_back("worst_status", word(summary.worst));
  document.emplace_back("status_changes", static_cast<std::int64_t>(summary.alerts));
  document.emplace_back("periods_total", static_cast<std::int64_t>(summary.periodsTotal));
  base::json::Array periods;
  for (const Period& period : summary.periods) {
    // The duration is cast to double before the division, which keeps fractions: 1,500,000,000 ns
    // gives 1.5.
    base::json::Object object{
        {"start", base::Rfc3339Utc(period.start)},
        {"end", base::Rfc3339Utc(period.end)},
        {"duration_s",
         static_cast<double>((period.end - period.start).count()) / base::nanosPerSecond},
        {"status", word(period.worst)}};
    if (period.open) object.emplace_back("open", true);
    object.emplace_back("top_holders", holdersJson(period.top));
    periods.push_back(std::move(object));
  }
  document.emplace_back("periods", std::move(periods));
  base::json::Object peaks;
  if (summary.ramPeak) peaks.emplace_back("ram", peakJson(*summary.ramPeak));
  base::json::Array vram;
  for (const Peak& peak : summary.vramPeaks) vram.push_back(peakJson(peak));
  peaks.emplace_back("vram", std::move(vram));
  document.emplace_back("peaks", std::move(peaks));
  return base::json::Write(document);
}

}  // namespace kessnar::history_report
