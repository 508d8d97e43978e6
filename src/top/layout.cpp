/*
 * Draws one full screen as a string of escape sequences, from a snapshot, the table's rows and the
 * view state. The builders append Line objects, each a list of coloured spans, and the cut to the
 * terminal's width waits until Frame renders them. Frame puts the machine's lines on top, gives
 * the height that is left to one panel, and keeps the last row for a message or the key reminder.
 * Widths are counted in characters, not bytes, so that cuts, padding and table columns agree.
 */
#include "top/layout.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "report/diagnostic.hpp"
#include "report/lines.hpp"
#include "status/rules.hpp"

namespace kessnar::top {

namespace {

using models::Status;

// Parameters of the SGR escape sequence, without the "\x1b[" and "m" that Line::render puts around
// them: green, yellow, bold red, dim, bold and reverse video.
constexpr std::string_view sgrOK = "32";
constexpr std::string_view sgrWarning = "33";
constexpr std::string_view sgrCritical = "1;31";
constexpr std::string_view sgrDim = "2";
constexpr std::string_view sgrBold = "1";
constexpr std::string_view sgrSelected = "7";

// Critical leaves the switch for the final return, so a value outside the enum is also shown as
// critical.
std::string_view statusSgr(Status status) {
  switch (status) {
    case Status::OK:
      return sgrOK;
    case Status::Warning:
      return sgrWarning;
    case Status::Critical:
      break;
  }
  return sgrCritical;
}

// Appends the whole characters of `text` that fit in `width` columns (one
// per character: names are escaped, so none is a control) and gives the
// columns used.
int appendCut(std::string_view text, int width, std::string& out) {
  int used = 0;
  // A width of zero or less appends nothing. The loop ends only if Decode gives a non-zero size
  // for text that is not empty.
  while (!text.empty() && used < width) {
    const std::size_t size = base::utf8::Decode(text).size;
    out.append(text.substr(0, size));
    text.remove_prefix(size);
    ++used;
  }
  return used;
}

// Counts as appendCut does, one column per character: "é" is two bytes but one column.
int columnsOf(std::string_view text) {
  int count = 0;
  while (!text.empty()) {
    text.remove_prefix(base::utf8::Decode(text).size);
    ++count;
  }
  return count;
}

// `text` cut or padded to exactly `width` columns, on the left or the right.
std::string fit(std::string_view text, int width, bool right = false) {
  std::string out;
  const int used = appendCut(text, width, out);
  // `width` must not be negative: the cast would turn a negative difference into a huge count.
  // Otherwise appendCut uses at most `width` columns and the difference is zero or more.
  const std::string padding(static_cast<std::size_t>(width - used), ' ');
  return right ? padding + out : out + padding;
}

// A screen line: spans of text, each with its colour, cut at the screen's edge.
class Line {
 public:
  Line& add(std::string_view text, std::string_view sgr = {}) {
    // The span owns copies of both strings, so callers may pass temporaries that are gone before
    // render runs.
    spans_.push_back({std::string(text), std::string(sgr)});
    return *this;
  }

  std::string render(int width, bool color) const {
    std::string out;
    int used = 0;
    for (const Span& span : spans_) {
      // Stopping here keeps spans beyond the edge from adding escape sequences with no text
      // between them.
      if (used >= width) break;
      const bool styled = color && !span.sgr.empty();
      if (styled) out.append("\x1b[").append(span.sgr).append("m");
      used += appendCut(span.text, width - used, out);
      // The reset follows each styled span, even one cut short, so its colour cannot run into the
      // next span or line.
      if (styled) out.append("\x1b[0m");
    }
    // Frame does not clear the screen, so a short line must erase what the previous frame left on
    // its right. A full line has nothing to erase, and the cursor may still stand on its last
    // character, which the erase would remove.
    if (used < width) out.append("\x1b[K");
    return out;
  }

 private:
  struct Span {
    std::string text;
    std::string sgr;
  };
  std::vector<Span> spans_;
};

// Each glyph must be one column wide, since addBar counts cells and rule counts columns. `rule`
// draws the panel titles, not the bars.
struct BarGlyphs {
  std::string_view filled, empty, mark, rule;
};

BarGlyphs glyphs(Style style) {
  if (style.utf8) return {"\u2588", "\u2591", "\u2502", "\u2500"};
  return {"#", ".", "|", "-"};
}

// "[████░░│░░│░]": the figure coloured by its rating, the thresholds marked.
void addBar(Line& line, double percentage, status::Thresholds limits, Style style, int cells) {
  const BarGlyphs g = glyphs(style);
  // Rounds to the nearest cell and stays within the bar: with 24 cells, 50 % gives 12, 90 % gives
  // 22 (21.6 rounded), and 130 % gives 24.
  const auto cellOf = [cells](double pct) {
    return std::clamp(static_cast<int>(std::lround(pct / 100 * cells)), 0, cells);
  };
  // lround has no defined result for NaN or infinity, so such a figure draws an empty bar.
  const int filled = std::isfinite(percentage) ? cellOf(percentage) : 0;
  // Cells are numbered from 0, so a threshold of 100 % would fall one past the end; it is marked
  // on the last cell instead.
  const int warnAt = std::min(cellOf(limits.warn), cells - 1);
  const int critAt = std::min(cellOf(limits.crit), cells - 1);
  const std::string_view fillSgr = statusSgr(status::Rate(percentage, limits));
  line.add("[");
  std::string run;
  std::string_view runSgr = fillSgr;
  // Neighbouring cells of one colour are gathered into a single span, which keeps the escape
  // sequences few. With 24 cells, a figure of 50 % and thresholds of 80 and 90, cells 0 to 11 are
  // filled, the marks stand at 19 and 22, and the others are dim.
  for (int cell = 0; cell < cells; ++cell) {
    const bool marked = cell == warnAt || cell == critAt;
    // A mark inside the filled part takes the fill's colour; beyond it, the terminal's default
    // colour, to stand out from the dim cells.
    const std::string_view sgr = cell < filled ? fillSgr : (marked ? std::string_view{} : sgrDim);
    // The run is still empty at the first cell, when a bar without filled cells changes colour at
    // once.
    if (sgr != runSgr && !run.empty()) {
      line.add(run, runSgr);
      run.clear();
    }
    runSgr = sgr;
    run.append(marked ? g.mark : (cell < filled ? g.filled : g.empty));
  }
  // The loop flushes a run only when the colour changes, so the last one is still to be added.
  line.add(run, runSgr);
  line.add("] ");
}

// Room for the label, the figures and a GPU's name beside the bar.
int barCells(Size size) { return std::clamp(size.columns - 56, 16, 60); }

// The word and its colour come from the status stored in the snapshot, while each bar rates its
// own figure, so the two can differ.
Line header(const models::SystemStats& stats, const ViewState& view) {
  Line line;
  line.add("kessnar-cli ", sgrBold).add(view.clock).add("  Statut : ");
  line.add(status::Word(stats.Status), statusSgr(stats.Status));
  line.add("   ? aide, q quitter", sgrDim);
  return line;
}

// What set the status, one line each, at most a few.
void addReasons(std::vector<Line>& lines, const models::SystemStats& stats) {
  constexpr std::size_t shown = 3;
  const std::vector<std::string> texts = report::StatusReasons(stats);
  // With no reason to give, one line still says so, so the block is never empty.
  if (texts.empty()) lines.push_back(Line().add("Aucun seuil atteint", sgrDim));
  for (std::size_t i = 0; i < texts.size() && i < shown; ++i) {
    // Every reason takes the colour of the overall status, not that of the figure it names.
    lines.push_back(Line().add(base::Printable(texts[i]), statusSgr(stats.Status)));
  }
}

// `figure` is passed apart from `rule` because a GPU's bar shows that card's own figure against
// the thresholds shared by all cards.
Line resourceLine(std::string_view label, const models::Resource& figure, const status::Rule& rule,
                  Style style, Size size, std::string_view after) {
  Line line;
  // A fixed label width makes the bars start in the same column.
  line.add(fit(label, 6));
  addBar(line, figure.Percentage, rule.thresholds, style, barCells(size));
  line.add(after);
  return line;
}

void addGPU(std::vector<Line>& lines, const models::GPU& gpu, const status::Rule& rule, Style style,
            Size size) {
  // Gives the card the same shape as the other figures, so that MemoryText and resourceLine serve
  // both.
  const models::Resource figure{gpu.UsedMB, gpu.TotalMB, gpu.Percentage};
  std::string after = report::MemoryText(figure);
  if (!gpu.Name.empty()) after.append("  ").append(base::Printable(gpu.Name));
  lines.push_back(resourceLine(std::string("GPU ").append(std::to_string(gpu.Index)), figure, rule,
                               style, size, after));
  // The activity gets a second line only when there is some, indented by the label's width to
  // stand under the bar.
  const std::string activity = report::ActivityText(gpu);
  if (!activity.empty()) lines.push_back(Line().add(fit("", 6) + activity, sgrDim));
}

// All the sensors share one line, and those past the screen's edge are cut. Each colour is the
// rating stored in the sensor, which is not computed again here.
Line temperatures(const std::vector<models::TempSensor>& sensors) {
  Line line;
  line.add("Températures :");
  for (const models::TempSensor& sensor : sensors) {
    line.add(std::string(" ").append(base::Printable(sensor.Name)).append(" "));
    line.add(base::Fixed(sensor.TempC, 0) + "°C", statusSgr(sensor.Status));
  }
  return line;
}

// The model's line of the diagnostic (its size and the share outside VRAM),
// with the server's KV cache and requests in progress when it tells them.
std::string modelText(const models::ActiveModel& model) {
  std::string text = report::ModelLine(model);
  if (model.KVCachePct) {
    text.append(", cache KV ").append(base::Fixed(std::round(*model.KVCachePct), 0)).append(" %");
  }
  // The test is whether the server gave a count, so zero is shown too. French keeps the singular
  // for 0 and 1, hence the plural only above 1.
  if (model.RequestsRunning) {
    text.append(", ").append(std::to_string(*model.RequestsRunning));
    text.append(*model.RequestsRunning > 1 ? " requêtes en cours" : " requête en cours");
  }
  return text;
}

// Status, reasons, bars, GPU activity, temperatures, models.
std::vector<Line> machineLines(const models::SystemStats& stats, const ViewState& view, Style style,
                               Size size) {
  std::vector<Line> lines{header(stats, view)};
  addReasons(lines, stats);
  for (const status::Rule& rule : status::ResourceRules) {
    // A rule per GPU draws one bar for each card and skips `read`, which would give the busiest
    // card alone. Without a GPU it adds no line.
    if (rule.perGPU) {
      for (const models::GPU& gpu : stats.GPUs) addGPU(lines, gpu, rule, style, size);
      continue;
    }
    const auto figure = rule.read(stats);
    // A figure that was not measured gets no line, rather than a bar at zero.
    if (!figure) continue;
    // The choice rests on the rule's label: a CPU rule under another label would get the memory
    // text.
    const std::string after =
        rule.label == "CPU" ? report::CPUText(*figure) : report::MemoryText(figure);
    lines.push_back(resourceLine(rule.label, *figure, rule, style, size, after));
  }
  if (!stats.Temps.empty()) lines.push_back(temperatures(stats.Temps));
  for (const models::ActiveModel& model : stats.Models) {
    lines.push_back(
        Line().add(base::Printable(modelText(model)), statusSgr(status::RateModel(model))));
  }
  return lines;
}

// Only the name's width varies with the terminal. The fixed widths are written again as numbers in
// columnsFor, so a change here needs the same change there.
struct Columns {
  int name = 0;
  static constexpr int pid = 7, container = 14, vram = 14, ram = 8;
};

Columns columnsFor(const std::vector<HolderRow>& rows, Size size) {
  // The name takes what the marks, PID, container, VRAM, RAM, the spaces between and the
  // longest source ("device file, RAM") leave: a wide terminal shows both whole.
  int source = 6;
  // The starting 6 is the width of the heading "Source", which needs its room even when the
  // sources are shorter.
  for (const HolderRow& row : rows) source = std::max(source, columnsOf(row.source));
  // At 80 columns with sources of 6, the name gets 80 - 57 = 23; with "device file, RAM", 16
  // columns, it gets 13. Below 12 the name stops shrinking and the end of the row is cut instead.
  return {.name = std::max(12, size.columns - (2 + 7 + 14 + 14 + 8 + 6 + source))};
}

// Gives "0:2048 1:?" for a process on two GPUs whose second figure is unknown. A negative index
// means that the GPU is not known, and the figure then stands without a prefix.
std::string vramText(const HolderRow& row) {
  std::string text;
  for (const auto& [gpu, mb] : row.vram) {
    if (!text.empty()) text += " ";
    if (gpu >= 0) text += std::to_string(gpu) + ":";
    text += mb ? base::Fixed(*mb, 0) : "?";
  }
  return text.empty() ? "-" : text;
}

// The fields must keep the order, widths and alignment of rowLine; the two leading spaces stand
// over its marks.
Line tableHeader(Columns c) {
  const std::string text = std::string("  ") + fit("PID", Columns::pid, true) + " " +
                           fit("Nom", c.name) + " " + fit("Conteneur", Columns::container) + " " +
                           fit("VRAM MB", Columns::vram) + " " + fit("RAM MB", Columns::ram, true) +
                           " Source";
  return Line().add(text, sgrBold);
}

Line rowLine(const HolderRow& row, bool selected, Columns c, Size size) {
  const std::string text = std::string(selected ? ">" : " ") + (row.suggested ? "*" : " ") +
                           fit(std::to_string(row.pid), Columns::pid, true) + " " +
                           fit(row.name.empty() ? "-" : base::Printable(row.name), c.name) + " " +
                           fit(base::Printable(row.container), Columns::container) + " " +
                           fit(vramText(row), Columns::vram) + " " +
                           fit(row.ramMB ? base::Fixed(*row.ramMB, 0) : "-", Columns::ram, true) +
                           " " + row.source;
  // Padding to the full width makes the reverse video cover the whole row. It replaces the colour
  // of a suggested row, whose "*" still shows.
  if (selected) return Line().add(fit(text, size.columns), sgrSelected);
  return Line().add(text, row.suggested ? sgrWarning : std::string_view{});
}

Line rule(std::string_view title, Style style, Size size) {
  const std::string_view dash = glyphs(style).rule;
  std::string text;
  for (int i = 0; i < 2; ++i) text.append(dash);
  text.append(" ").append(title).append(" ");
  // Counts columns because the UTF-8 dash takes three bytes; the text's size would end the rule
  // too early.
  for (int used = columnsOf(text); used < size.columns; ++used) text.append(dash);
  return Line().add(text, sgrDim);
}

void addHolders(std::vector<Line>& lines, const std::vector<HolderRow>& rows, const ViewState& view,
                Style style, Size size, int room) {
  lines.push_back(rule(std::string("Processus, tri : ").append(SortName(view.sort)) +
                           " (* : nommé par les suggestions)",
                       style, size));
  const Columns c = columnsFor(rows, size);
  lines.push_back(tableHeader(c));
  // `room` includes the title and the heading, already added above.
  const int visible = std::max(room - 2, 0);
  if (rows.empty()) {
    lines.push_back(Line().add("  Aucun processus à montrer", sgrDim));
    return;
  }
  // The list stays at its top until the selection passes the last visible row, then keeps the
  // selection on the bottom one. With 3 visible rows, selecting row 4 (counted from 0) shows rows
  // 2 to 4. The subtraction cannot wrap, since `selected` is at least `visible` there.
  const std::size_t first =
      view.selected < static_cast<std::size_t>(visible) ? 0 : view.selected + 1 - visible;
  for (std::size_t i = first; i < rows.size() && i < first + visible; ++i) {
    lines.push_back(rowLine(rows[i], i == view.selected, c, size));
  }
}

void addText(std::vector<Line>& lines, std::string_view title, std::string_view text, Style style,
             Size size) {
  lines.push_back(rule(title, style, size));
  // Empty parts are dropped to save height. Nothing limits the count here: Frame cuts what does
  // not fit.
  for (const std::string_view part : base::Split(text, '\n')) {
    if (!part.empty()) lines.push_back(Line().add(part));
  }
}

std::string explanation(const models::SystemStats& stats) {
  std::string block = report::DiagnosticBlock(stats);
  // Drops the first line. Without a newline, find gives npos, adding 1 wraps to 0, and the whole
  // block is kept.
  return block.substr(block.find('\n') + 1);
}

// Written by hand beside Session::Press, which handles these keys: a key added or changed there
// needs its line here.
std::string helpText(Style style) {
  const std::string arrows = style.utf8 ? "\u2191/\u2193, j/k" : "haut/bas, j/k";
  return fit(arrows, 12) +
         "choisir un processus\n"
         "s           changer le tri : VRAM, RAM, PID, nom\n"
         "e           diagnostic (e ou Échap : retour au tableau)\n"
         "t           terminer le processus choisi et ses descendants\n"
         "u           décharger le modèle actif du serveur d'inférence\n"
         "?           cette aide\n"
         "q, Ctrl+C   quitter\n"
         "Rien n'est fait sans réponse o à la question posée.\n";
}

Line bottom(const ViewState& view) {
  // A message hides the key reminder until Session::Press clears or replaces it.
  if (!view.message.empty()) return Line().add(view.message, sgrBold);
  return Line().add("q quitter  ? aide  s tri  e diagnostic  t terminer  u décharger", sgrDim);
}

std::string tooSmall(Size size, Style style) {
  const std::string text = std::string("Terminal trop petit : ") + std::to_string(size.columns) +
                           "x" + std::to_string(size.rows) + " (" + std::to_string(minColumns) +
                           "x" + std::to_string(minRows) + " au moins)";
  // The frame's usual lines are not drawn here, so the screen is cleared first. The width is
  // raised to 1 for a terminal that reports no columns.
  return std::string("\x1b[H\x1b[2J")
      .append(Line().add(text).render(std::max(size.columns, 1), style.color));
}

}  // namespace

std::string Frame(const models::SystemStats& stats, const std::vector<HolderRow>& rows,
                  const ViewState& view, Style style, Size size) {
  if (size.columns < minColumns || size.rows < minRows) return tooSmall(size, style);
  std::vector<Line> lines = machineLines(stats, view, style, size);
  // The table keeps at least a few rows; the machine's lines give way.
  lines.resize(std::min<std::size_t>(lines.size(), static_cast<std::size_t>(size.rows - 6)));
  // One row is kept for the bottom line. With 24 rows the machine has at most 18, which leaves the
  // panel 5: title, heading and three processes.
  const int room = size.rows - static_cast<int>(lines.size()) - 1;
  switch (view.panel) {
    case Panel::Holders:
      addHolders(lines, rows, view, style, size, room);
      break;
    case Panel::Explain:
      // The block without its title: the rule above says it.
      addText(lines, "Diagnostic", explanation(stats), style, size);
      break;
    case Panel::Help:
      addText(lines, "Touches", helpText(style), style, size);
      break;
  }
  // Cuts a panel that is too long, or adds empty lines, which erase what an earlier, longer panel
  // left on those rows.
  lines.resize(static_cast<std::size_t>(size.rows - 1));
  lines.push_back(bottom(view));
  // Each line placed by its row, not after the previous one: a console that
  // wraps a full line at once (no pending wrap) still gets every line in place.
  // The last column of the last line stays empty, so that nothing scrolls.
  std::string frame;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    // Terminal rows are numbered from 1.
    frame.append("\x1b[").append(std::to_string(i + 1)).append(";1H");
    frame.append(lines[i].render(size.columns - (last ? 1 : 0), style.color));
  }
  return frame;
}

}  // namespace kessnar::top
