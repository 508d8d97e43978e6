/*
 * Counts the checks in a row that show the same unannounced status and reports it once the count
 * reaches confirm_; a check back at the announced status clears the count.
 */
#include "alerts/announcer.hpp"

namespace kessnar::alerts {

std::optional<Announcement> Announcer::Observe(models::Status status) {
  if (!announced_) {
    announced_ = status;
    return Announcement{.status = status, .previous = std::nullopt};
  }
  if (status == *announced_) {
    held_ = 0;
    return std::nullopt;
  }
  held_ = status == pending_ ? held_ + 1 : 1;
  pending_ = status;
  if (held_ < confirm_) return std::nullopt;
  const Announcement change{.status = status, .previous = announced_};
  announced_ = status;
  held_ = 0;
  return change;
}

}  // namespace kessnar::alerts
