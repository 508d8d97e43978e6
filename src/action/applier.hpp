#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace kessnar::action {

// Ends a process together with the processes it started.
class Applier {
 public:
  virtual ~Applier() = default;
  // Fails with the reason when the process tree could not be ended.
  virtual base::Status Terminate(std::int64_t pid) = 0;
};

// The applier of the running platform: taskkill on Windows, signals on Linux,
// where the process tree is read from `procfs`.
std::unique_ptr<Applier> NewApplier(const std::string& procfs = "/proc");

}  // namespace kessnar::action
