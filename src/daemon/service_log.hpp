#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "platform/files.hpp"

namespace kessnar::daemon {

// The service's log file, written one whole line at a time. A write that
// fails (a full disk, an I/O error) never stops the service: the line is
// dropped and counted, and once writing works again the count comes first,
// as "[ALERTE] <date> N lignes de log perdues". Reopened on request, for log
// rotation.
class ServiceLog {
 public:
  // Gives the log file, at start and on each reopening.
  using Opener = std::function<base::Result<platform::File>()>;
  using LocalClock = std::function<base::LocalTime()>;

  static base::Result<ServiceLog> Open(Opener open, LocalClock now);

  // `line` ends with its line feed.
  void Write(std::string_view line);
  // Opens the file again, after rotation moved the old one away. When that
  // fails the current file stays, and says why.
  void Reopen();

  // Lines dropped since the last one that went in.
  std::uint64_t lost() const { return lost_; }

 private:
  ServiceLog(Opener open, LocalClock now, platform::File file)
      : open_(std::move(open)), now_(std::move(now)), file_(std::move(file)) {}

  bool append(std::string_view text);
  std::string alert(std::string_view text) const;

  Opener open_;
  LocalClock now_;
  platform::File file_;
  std::uint64_t lost_ = 0;
  bool cut_ = false;  // a failed write left part of a line
};

}  // namespace kessnar::daemon
