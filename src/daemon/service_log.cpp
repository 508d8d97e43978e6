/*
 * Writes log lines through a function given by the owner and counts those that fail, so that a
 * later line is preceded by a note of how many were lost. lost_ and cut_ carry this state between
 * writes.
 */
#include "daemon/service_log.hpp"

#include <string>

namespace kessnar::daemon {

void ServiceLog::Write(std::string_view line) {
  if (lost_ > 0) {
    const std::string count = std::to_string(lost_);
    // The line a full disk cut short is ended first.
    std::string text = cut_ ? "\n" : "";
    text += alert(lost_ == 1 ? "1 ligne de log perdue" : count + " lignes de log perdues");
    if (!append(text)) {
      ++lost_;
      return;
    }
    lost_ = 0;
  }
  if (!append(line)) ++lost_;
}

void ServiceLog::Reopen() {
  if (!reopen_) return;
  if (auto reopened = reopen_(); !reopened) {
    Write(alert("log non rouvert: " + reopened.error().message()));
  }
}

bool ServiceLog::append(std::string_view text) {
  std::size_t written = 0;
  if (write_(text, written)) {
    cut_ = false;
    return true;
  }
  // A failure that wrote nothing leaves cut_ alone: an earlier partial line is still unfinished.
  if (written > 0) cut_ = true;
  return false;
}

std::string ServiceLog::alert(std::string_view text) const {
  return "[ALERTE] " + base::DateTimeText(now_()) + " " + std::string(text) + "\n";
}

}  // namespace kessnar::daemon
