#pragma once

// The flight recorder: one JSON line per check of the loop, appended to a
// file that is rotated by size.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::history {

struct Settings {
  std::string path{};       // no recording when empty
  std::int64_t maxMB = 64;  // the file is rotated before it grows past this
  std::int64_t files = 4;   // rotated files kept: path.1 (newest) … path.N
};

// The check as one line: the query's JSON document, compact, ending with "\n".
base::Result<std::string> Line(const models::SystemStats& stats);

// Opens the history for appending, as every recording will: a link or
// anything but a regular file is refused. A file it had to create is removed.
base::Status CheckWritable(const std::string& path);

// Where a service records unless told otherwise: kessnar.history.jsonl
// beside its log.
std::string PathBesideLog(const std::string& logFile);

// The name of the rotated file `n` (1 is the newest): "path.n".
std::string RotatedName(const std::string& path, std::int64_t n);

class Recorder {
 public:
  explicit Recorder(Settings settings) : settings_(std::move(settings)) {}

  // Appends the check's line in one write, rotating first when the line
  // would take the file past its size.
  base::Status Record(const models::SystemStats& stats);

 private:
  base::Status rotate() const;

  Settings settings_;
};

// The loop's hook: records each check; a failure is said once on standard
// error until recording works again.
std::function<void(const models::SystemStats&)> HistoryWriter(const Settings& settings);

}  // namespace kessnar::history
