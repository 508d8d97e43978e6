#pragma once

// The two steps by which the Linux applier ends a process tree, apart so that
// a test can come between them (implemented in applier_posix.cpp).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace kessnar::action {

// A process as /proc showed it: what tells it apart from a later one that
// gets the same id.
struct TreeMember {
  std::int64_t pid = 0;
  std::int64_t parent = 0;
  std::uint64_t startTime = 0;
};

// The root and its descendants as `proc` shows them now, parents before
// children, without the `spared` ones or what hangs below them; empty when
// the root cannot be read.
std::vector<TreeMember> ReadTree(const std::filesystem::path& proc, std::int64_t root,
                                 const std::vector<std::int64_t>& spared);

// SIGTERM to each member that is still the process read. Each is first held
// by a pidfd and checked against /proc again (start time and parent); one
// that ended or whose id was taken meanwhile is skipped. Kernels without
// pidfd (before 5.3) get plain kill().
base::Status EndTree(const std::filesystem::path& proc, const std::vector<TreeMember>& tree);

}  // namespace kessnar::action
