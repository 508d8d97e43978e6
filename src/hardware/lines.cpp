#include "hardware/lines.hpp"

namespace kessnar::hardware {

std::optional<std::string_view> LineReader::Next() {
  if (!status_ || rest_.empty()) return std::nullopt;
  const std::size_t lineFeed = rest_.find('\n');
  const std::size_t length = lineFeed == std::string_view::npos ? rest_.size() : lineFeed;
  // The buffer must also hold the line feed, or for the last line one byte
  // more, so both come down to the same bound.
  if (length >= maxLine) {
    status_ = base::fail("bufio.Scanner: token too long");
    rest_ = {};
    return std::nullopt;
  }
  std::string_view line = rest_.substr(0, length);
  rest_.remove_prefix(lineFeed == std::string_view::npos ? length : length + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace kessnar::hardware
