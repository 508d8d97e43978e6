#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/error.hpp"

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

}  // namespace kessnar::hardware
