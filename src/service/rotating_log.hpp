#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "platform/files.hpp"

namespace kessnar::service {

// A log kept under a size without anyone's help (no logrotate, no hangup to
// reopen on): when a line would take it past `limit` bytes, the file becomes
// `<path>.1`, replacing the older one, and a new file starts.
class RotatingLog {
 public:
  RotatingLog(std::string path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}

  // Appends `text` in one write; `written` tells how much went in.
  base::Status Write(std::string_view text, std::size_t& written);

  const std::string& path() const { return path_; }

 private:
  base::Status open();
  base::Status rotate();

  std::string path_;
  std::uint64_t limit_;
  std::optional<platform::File> file_;
  std::uint64_t size_ = 0;
};

}  // namespace kessnar::service
