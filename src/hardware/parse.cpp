/*
 * Turns the text of nvidia-smi and of a PowerShell process list into GPU and process records. The
 * nvidia-smi parsers draw lines from a LineReader, while the PowerShell parser splits the text
 * itself and finds its columns by header name. One bad GPU line fails the whole list, whereas a
 * bad process line is only left out. In the process records, -1 marks a figure that the source did
 * not give.
 */
#include "hardware/parse.hpp"

#include <string>

#include "base/text.hpp"

namespace kessnar::hardware {

using base::Error;
using base::fail;
using base::Result;

// Cuts the next line off the front of rest_. The returned view points into the caller's text,
// which must outlive it. An empty line comes back as an empty view, so callers skip it themselves;
// nothing means either the end or a failure, and only status() tells which.
std::optional<std::string_view> LineReader::Next() {
  if (!status_ || rest_.empty()) return std::nullopt;
  const std::size_t lineFeed = rest_.find('\n');
  const std::size_t length = lineFeed == std::string_view::npos ? rest_.size() : lineFeed;
  // The buffer must also hold the line feed, or for the last line one byte
  // more, so both come down to the same bound.
  if (length >= maxLine) {
    status_ = fail("bufio.Scanner: token too long");
    rest_ = {};
    return std::nullopt;
  }
  std::string_view line = rest_.substr(0, length);
  // The line feed goes with its line: when it is found at offset 2, 3 bytes are removed. The last
  // line may have none, so only its own length may go.
  rest_.remove_prefix(lineFeed == std::string_view::npos ? length : length + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

namespace {

constexpr std::string_view quotesAndSpaces = "\" ";

// Fields after the third are ignored. "0, 2048, 8192" gives 2048 of 8192 MB, or 25 percent.
Result<models::GPU> parseGPULine(std::string_view line) {
  const auto fields = base::Split(line, ',');
  if (fields.size() < 3) return fail("nvidia-smi: format inattendu: " + base::Quote(line));
  const auto index = base::ParseInt(base::TrimSpace(fields[0]));
  if (!index) return fail(Error::Wrap("nvidia-smi: index invalide: ", index.error()));
  const auto used = base::ParseFiniteFloat(base::TrimSpace(fields[1]));
  if (!used) return fail(Error::Wrap("nvidia-smi: valeur 'used' invalide: ", used.error()));
  const auto total = base::ParseFiniteFloat(base::TrimSpace(fields[2]));
  if (!total) return fail(Error::Wrap("nvidia-smi: valeur 'total' invalide: ", total.error()));
  // Refused before the division below, which would give infinity or NaN for a total of 0.
  if (*total <= 0) return fail("nvidia-smi: total invalide (" + base::Fixed(*total, 6) + ")");

  double usedMB = *used;
  // Clamping to 0..total keeps the percentage between 0 and 100.
  if (usedMB < 0) usedMB = 0;
  if (usedMB > *total) usedMB = *total;
  return models::GPU{
      .Index = *index, .UsedMB = usedMB, .TotalMB = *total, .Percentage = usedMB / *total * 100};
}

// Must be asked before the value is parsed as a number: "[N/A]" would fail there and the process
// would be dropped instead of kept with -1.
bool isNotAvailable(std::string_view value) {
  return base::ToLower(base::TrimChars(value, "[]")) == "n/a";
}

struct ProcessColumns {
  int idCol = -1;
  int nameCol = -1;
  int wsCol = -1;

  bool complete() const { return idCol >= 0 && nameCol >= 0 && wsCol >= 0; }
};

// Names must match exactly once quotes and spaces are stripped. A missing name leaves -1, and a
// repeated one keeps its last position.
ProcessColumns findProcessColumns(std::string_view header) {
  ProcessColumns columns;
  const auto fields = base::Split(base::TrimSpace(header), ',');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = base::TrimChars(fields[i], quotesAndSpaces);
    const int column = static_cast<int>(i);
    if (name == "Id") columns.idCol = column;
    if (name == "ProcessName") columns.nameCol = column;
    if (name == "WorkingSet64") columns.wsCol = column;
  }
  return columns;
}

// Needs complete columns, because field() casts them to an unsigned index without a check; one
// test of the largest column covers all three. A comma in a name shifts what follows: with columns
// 0, 1 and 2, the line "7","a,b","900" has b as its third field, which is no number, so it is
// dropped.
std::optional<models::Process> parseProcessLine(std::string_view line,
                                                const ProcessColumns& columns) {
  const auto fields = base::Split(line, ',');
  if (static_cast<std::size_t>(max3(columns.idCol, columns.nameCol, columns.wsCol)) >=
      fields.size()) {
    return std::nullopt;
  }
  const auto field = [&](int column) {
    return base::TrimChars(fields[static_cast<std::size_t>(column)], quotesAndSpaces);
  };
  const auto pid = base::ParseInt(field(columns.idCol));
  if (!pid) return std::nullopt;
  const auto workingSet = base::ParseFiniteFloat(field(columns.wsCol));
  if (!workingSet) return std::nullopt;
  return models::Process{.PID = *pid,
                         .Name = std::string(field(columns.nameCol)),
                         .VRAMMB = -1,
                         .RAMMB = *workingSet / models::bytesPerMB,
                         .SwapMB = 0};
}

}  // namespace

Result<std::vector<models::GPU>> parseGPUs(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("nvidia-smi: sortie vide");
  std::vector<models::GPU> gpus;
  LineReader reader(text);
  while (const auto raw = reader.Next()) {
    const std::string_view line = base::TrimSpace(*raw);
    if (line.empty()) continue;
    auto gpu = parseGPULine(line);
    if (!gpu) return fail(std::move(gpu.error()));
    gpus.push_back(*gpu);
  }
  // An overlong line ends the loop just as the end of the text does; without this check a
  // cut-short list would pass for a full one.
  if (!reader.status()) {
    return fail(Error::Wrap("nvidia-smi: lecture invalide: ", reader.status().error()));
  }
  return gpus;
}

Result<std::vector<models::Process>> parseNvidiaComputeApps(std::string_view out) {
  const std::string_view text = base::TrimSpace(out);
  if (text.empty()) return fail("nvidia-smi compute-apps: sortie vide");
  std::vector<models::Process> processes;
  // A reading error only ends the list: what was read so far still counts.
  LineReader reader(text);
  while (const auto raw = reader.Next()) {
    const std::string_view line = base::TrimSpace(*raw);
    if (line.empty()) continue;
    // The name is the middle part, so a comma in it spills into the memory
    // figure and the line is dropped.
    const auto parts = base::Split(line, ',', 3);
    if (parts.size() < 3) continue;
    const auto pid = base::ParseInt(base::TrimSpace(parts[0]));
    if (!pid) continue;
    const std::string_view memory = base::TrimSpace(parts[2]);
    // Under WDDM the driver leaves per-process memory to Windows: "[N/A]".
    const auto used = isNotAvailable(memory) ? Result<double>(-1) : base::ParseFiniteFloat(memory);
    if (!used) continue;
    processes.push_back(models::Process{.PID = *pid,
                                        .Name = std::string(base::TrimSpace(parts[1])),
                                        .VRAMMB = *used,
                                        .RAMMB = -1,
                                        .SwapMB = 0});
  }
  return processes;
}

// The first line must be the header. A header alone is an error, but data lines that are all
// unusable give an empty list.
Result<std::vector<models::Process>> parsePowershellProcessCSV(std::string_view csv) {
  const auto lines = base::Split(base::TrimSpace(csv), '\n');
  if (lines.size() < 2) return fail("Get-Process: sortie vide");
  const ProcessColumns columns = findProcessColumns(lines[0]);
  if (!columns.complete()) return fail("Get-Process: en-tête inattendu: " + base::Quote(lines[0]));

  std::vector<models::Process> processes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // PowerShell ends its lines with CR LF; trimmed like the header, or the
    // carriage return would stick to the last column's number.
    const std::string_view line = base::TrimSpace(lines[i]);
    if (line.empty()) continue;
    if (auto process = parseProcessLine(line, columns)) processes.push_back(std::move(*process));
  }
  return processes;
}

int max3(int a, int b, int c) {
  int largest = a;
  if (b > largest) largest = b;
  if (c > largest) largest = c;
  return largest;
}

}  // namespace kessnar::hardware
