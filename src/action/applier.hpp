#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace kessnar::action {

// Ends a process together with the processes it started.
class Applier {
 public:
  virtual ~Applier() = default;
  // Why `pid` is never ended from here (PID 1, this program or one of its
  // ancestors, such as the shell it was typed into), or nothing.
  virtual std::optional<std::string> Refusal(std::int64_t pid) = 0;
  // Fails with the reason when the process tree could not be ended; a
  // refused pid fails with its refusal, and those processes are never part
  // of the tree ended.
  virtual base::Status Terminate(std::int64_t pid) = 0;
};

// The applier of the running platform: taskkill on Windows, signals on Linux,
// where `pid` is a process of `procfs`. A host's /proc read from a container
// numbers processes as the host does: such a PID is ended under its number
// in this PID namespace (its NSpid), and refused when it has none here.
std::unique_ptr<Applier> NewApplier(const std::string& procfs = "/proc");

}  // namespace kessnar::action
