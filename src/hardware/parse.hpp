#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// Reads text line by line with a 64 KiB buffer, as the tools' output has
// always been read: a line ends at a line feed; one carriage return before the
// line feed, or at the very end of the text, is dropped. A line of 65,536
// bytes or more before its line feed (for the last line: in all) does not fit
// and stops the reading with an error.
class LineReader {
 public:
  static constexpr std::size_t maxLine = 64 * 1024;

  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line, or nothing at the end of the text or once reading failed.
  std::optional<std::string_view> Next();
  // After Next gave nothing: the reading error, if any; the end of the text is none.
  const base::Status& status() const { return status_; }

 private:
  std::string_view rest_;
  base::Status status_;
};

// GPU memory lines "index, used, total" (MiB); strict: any bad line fails all.
base::Result<std::vector<models::GPU>> parseGPUs(std::string_view out);
// Compute-app lines "pid, process_name, used_memory"; bad lines are skipped.
// A memory of "[N/A]" (WDDM) gives VRAMMB -1: not available.
base::Result<std::vector<models::Process>> parseNvidiaComputeApps(std::string_view out);
// Get-Process | ConvertTo-Csv output with the columns Id, ProcessName and
// WorkingSet64 in any order; bad data lines are skipped.
base::Result<std::vector<models::Process>> parsePowershellProcessCSV(std::string_view csv);

int max3(int a, int b, int c);

}  // namespace kessnar::hardware
