/*
 * Answers the port and parent questions by requesting a system-wide listing on each call and
 * scanning it in order. A failed listing and an entry not found both come back as nothing.
 */
#include "inference/processes.hpp"
#include "platform/listeners.hpp"
#include "platform/process_snapshot.hpp"

namespace kessnar::inference {

ProcessLookup SystemProcesses(const std::string& /*procRoot*/) {
  return {
      // One system table: nothing to gain from the likely process.
      .listeningPid = [](std::uint16_t port,
                         std::int64_t /*likely*/) -> std::optional<std::int64_t> {
        const auto listeners = platform::TcpListeners();
        if (!listeners) return std::nullopt;
        for (const platform::TcpListener& listener : *listeners) {
          // A row whose pid is 0 or less names no usable owner, so the scan goes on to later rows.
          if (listener.port == port && listener.pid > 0) return listener.pid;
        }
        return std::nullopt;
      },
      .parentPid = [](std::int64_t pid) -> std::optional<std::int64_t> {
        const auto processes = platform::ProcessSnapshot();
        if (!processes) return std::nullopt;
        for (const platform::ProcessMemory& process : *processes) {
          if (process.pid == pid) return process.parentPid;
        }
        return std::nullopt;
      },
  };
}

}  // namespace kessnar::inference
