#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace kessnar::daemon {

// Where the service's lines go (its standard output, normally the log file),
// one whole line at a time. A write that fails (a full disk, an I/O error)
// never stops the service: the line is dropped and counted, and once writing
// works again the count comes first, as "[ALERTE] <date> N lignes de log
// perdues". Pointed at the log path again on request, for log rotation.
class ServiceLog {
 public:
  // One write of the whole text; `written` tells how much went in, also when
  // it fails.
  using Writer = std::function<base::Status(std::string_view text, std::size_t& written)>;
  // Points the writer at the log path again, after rotation moved the file away.
  using Reopener = std::function<base::Status()>;
  using LocalClock = std::function<base::LocalTime()>;

  // Without a reopener (the lines do not go to the log file) reopening
  // moves nothing.
  ServiceLog(Writer write, Reopener reopen, LocalClock now)
      : write_(std::move(write)), reopen_(std::move(reopen)), now_(std::move(now)) {}

  // `line` ends with its line feed.
  void Write(std::string_view line);
  // Asks for the log path to be written again. When that fails the lines
  // keep their way, and say why.
  void Reopen();

  // Lines dropped since the last one that went in.
  std::uint64_t lost() const { return lost_; }

 private:
  bool append(std::string_view text);
  std::string alert(std::string_view text) const;

  Writer write_;
  Reopener reopen_;
  LocalClock now_;
  std::uint64_t lost_ = 0;
  bool cut_ = false;  // a failed write left part of a line
};

}  // namespace kessnar::daemon
