#pragma once

// When a status is worth telling: the initial one at once, a new one only
// once it has held for a number of checks in a row.

#include <cstdint>
#include <optional>

#include "models/stats.hpp"

namespace kessnar::alerts {

// One announced change; `previous` is nothing for the initial status.
struct Announcement {
  models::Status status = models::Status::OK;
  std::optional<models::Status> previous;

  bool operator==(const Announcement&) const = default;
};

class Announcer {
 public:
  // `confirm`: the checks in a row a new status must hold (1: at once).
  explicit Announcer(std::int64_t confirm) : confirm_(confirm) {}

  // The status of one check; the change to announce, if it is one.
  std::optional<Announcement> Observe(models::Status status);

 private:
  std::int64_t confirm_ = 1;
  std::optional<models::Status> announced_;
  models::Status pending_ = models::Status::OK;
  std::int64_t held_ = 0;  // checks in a row of `pending_`
};

}  // namespace kessnar::alerts
