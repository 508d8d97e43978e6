#pragma once

// Reading the history back, one line at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "history/entry.hpp"

namespace kessnar::history {

// The history's files that exist, oldest first: the rotated ones from the
// highest number down to path.1, then path itself.
std::vector<std::string> HistoryFiles(const std::string& path);

// The check a line holds, or nothing for a line that is not one (torn by a
// crash, not JSON, not an object, without a readable timestamp).
std::optional<Entry> ParseLine(std::string_view line);

struct ReadCounts {
  std::uint64_t lines = 0;    // whole lines that held a check
  std::uint64_t ignored = 0;  // lines that did not, a torn last one included
  std::uint64_t bytes = 0;    // the size of the files read
};

// Called with the bytes read so far and the files' total size.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Streams the files in order and calls `each` with every check read. A line
// longer than maxLineBytes is ignored without being kept. Fails when a file
// is not a regular file or cannot be read.
base::Result<ReadCounts> ReadHistory(const std::vector<std::string>& files,
                                     const std::function<void(const Entry&)>& each,
                                     const Progress& progress);

inline constexpr std::size_t maxLineBytes = std::size_t{4} << 20;

}  // namespace kessnar::history
