#pragma once

// Which container a process runs in, as its /proc entries tell it: the
// cgroup names the container, the status file its PID inside it. Plain file
// reading, so it builds on every target; only Linux has such trees.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "models/stats.hpp"

namespace kessnar::containers {

// The container that the text of /proc/<pid>/cgroup names (cgroup v1, v2 or
// both): the v2 line when it names one, else the first v1 line that does.
// Nested containers give the innermost. Nothing for a process outside any
// container, or for a path that only looks like one: the text can be chosen
// by the process itself.
std::optional<models::Container> ContainerFromCgroup(std::string_view cgroupFile);

// The PID inside the innermost PID namespace, from the NSpid line of the text
// of /proc/<pid>/status; nothing when that line has a single entry (the
// process shares our namespace) or cannot be read.
std::optional<std::int64_t> NamespacePid(std::string_view statusFile);

struct Identity {
  std::optional<models::Container> container;
  std::int64_t nsPid = 0;  // 0 when the same as the PID or unknown
};

// The identity of process `pid` of the tree `proc`; an empty one when its
// files are missing, unreadable or not regular files.
Identity Identify(const std::filesystem::path& proc, std::int64_t pid);

}  // namespace kessnar::containers
