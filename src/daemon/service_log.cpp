#include "daemon/service_log.hpp"

#include <string>
#include <utility>

namespace kessnar::daemon {

base::Result<ServiceLog> ServiceLog::Open(Opener open, LocalClock now) {
  auto file = open();
  if (!file) return base::fail(file.error());
  return ServiceLog(std::move(open), std::move(now), std::move(*file));
}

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
  auto file = open_();
  if (!file) {
    Write(alert("log non rouvert: " + file.error().message()));
    return;
  }
  file_ = std::move(*file);
}

bool ServiceLog::append(std::string_view text) {
  std::size_t written = 0;
  if (file_.Write(text, written)) {
    cut_ = false;
    return true;
  }
  if (written > 0) cut_ = true;
  return false;
}

std::string ServiceLog::alert(std::string_view text) const {
  return "[ALERTE] " + base::DateTimeText(now_()) + " " + std::string(text) + "\n";
}

}  // namespace kessnar::daemon
