#pragma once

// The history as one self-contained HTML page (inline SVG charts, nothing
// fetched, no script), and as a JSON document for scripts.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "history_report/summary.hpp"

namespace kessnar::history_report {

// The chart's drawing width in pixels; the summary keeps twice as many columns.
inline constexpr std::size_t plotWidth = 880;
inline constexpr std::size_t summaryColumns = 2 * plotWidth;

struct Source {
  std::string path{};         // the history as named on the command line
  std::uint64_t files = 0;    // read, rotated ones included
  std::uint64_t ignored = 0;  // lines that held no check
};

std::string Page(const Summary& summary, const Source& source);

// The summary for scripts: the periods, the peaks and the top holders.
base::Result<std::string> Json(const Summary& summary, const Source& source);

// Text safe inside HTML elements and quoted attributes.
std::string HtmlEscape(std::string_view text);

}  // namespace kessnar::history_report
