#pragma once

// Who is told of an announced change, beside the [ALERTE] line: a command, a
// webhook, a desktop notice. Each runs on a worker of its own, so that a slow
// or hung receiver never delays a check.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/announcer.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace kessnar::alerts {

inline constexpr std::int64_t maxConfirm = 1000;
inline constexpr std::int64_t maxHysteresis = 50;

// The alert options as given.
struct Settings {
  std::int64_t confirm = 1;     // checks in a row before a new status is announced
  std::int64_t hysteresis = 0;  // points below its threshold for a figure to leave a state
  std::string onAlert;          // command line run at each announced change
  std::string webhook;          // http:// address posted to at each announced change
  bool notify = false;          // desktop notice at each announced change
};

// What the hooks are told of one announced change.
struct Notice {
  Announcement change;
  std::vector<std::string> reasons;  // what set the status, one text each
  std::string time;                  // RFC 3339
  base::json::Object snapshot;       // the check's JSON document
};

// One hook that failed to deliver, and why.
struct HookFailure {
  std::string hook;  // "commande", "webhook", "notification"
  std::string cause;

  bool operator==(const HookFailure&) const = default;
};

// The refusal line of an option that cannot be used: a count or a number of
// points out of range, an https address, an unclosed quote, a command that
// is not found.
base::Status Validate(const Settings& settings);

class HookWorker;

// The hooks the settings ask for, each with its worker.
class Hooks {
 public:
  // The hooks of `settings`, checked by Validate (one that cannot be used is
  // left out).
  static Hooks FromSettings(const Settings& settings);

  Hooks();
  Hooks(Hooks&&) noexcept;
  Hooks& operator=(Hooks&&) noexcept;
  ~Hooks();  // waits for the deliveries under way

  bool Empty() const;
  // Hands the notice to every hook without waiting; a hook still busy with an
  // earlier one keeps only the latest notice waiting.
  void Announce(const Notice& notice);
  // The failures since the last call, in order.
  std::vector<HookFailure> TakeFailures();

 private:
  std::vector<std::unique_ptr<HookWorker>> workers_;
};

// The JSON body a webhook receives (also the tests' reference).
std::string WebhookBody(const Notice& notice, std::string_view host);

}  // namespace kessnar::alerts
