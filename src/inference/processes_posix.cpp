/*
 * Answers the port and parent questions from procfs under a given root. Both lambdas hold their
 * own copy of that root, so the lookup may outlive the caller's string.
 */
#include "inference/processes.hpp"
#include "procfs/procfs.hpp"
#include "procfs/sockets.hpp"

namespace kessnar::inference {

ProcessLookup SystemProcesses(const std::string& procRoot) {
  return {
      .listeningPid =
          [procRoot](std::uint16_t port, std::int64_t likely) {
            return procfs::ListeningPid(procRoot, port, likely);
          },
      .parentPid = [procRoot](std::int64_t pid) -> std::optional<std::int64_t> {
        const auto stat = procfs::ReadStat(procRoot, pid);
        if (!stat) return std::nullopt;
        return stat->parent;
      },
  };
}

}  // namespace kessnar::inference
