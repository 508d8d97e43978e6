#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "action/applier.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::action {

namespace {

std::unordered_map<pid_t, std::vector<pid_t>> childrenByParent(const std::filesystem::path& proc) {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  for (const std::int64_t pid : procfs::ListPids(proc)) {
    // A process that ended during the scan simply has no entry.
    const auto stat = procfs::ReadStat(proc, pid);
    if (!stat || pid > std::numeric_limits<pid_t>::max()) continue;
    children[static_cast<pid_t>(stat->parent)].push_back(static_cast<pid_t>(pid));
  }
  return children;
}

// The root and its descendants, parents before children. Taken whole before
// any signal, so that children re-parented by a dying parent are still found.
std::vector<pid_t> processTree(const std::filesystem::path& proc, pid_t root) {
  auto children = childrenByParent(proc);
  std::vector<pid_t> tree{root};
  std::unordered_set<pid_t> seen{root};  // pid reuse during the scan could close a loop
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const pid_t child : children[tree[i]]) {
      if (seen.insert(child).second) tree.push_back(child);
    }
  }
  // Our own process last, so that ending an ancestor of ours still reaches the rest.
  if (const auto self = std::ranges::find(tree, getpid()); self != tree.end()) {
    tree.erase(self);
    tree.push_back(getpid());
  }
  return tree;
}

base::Status failure(const std::string& cause) {
  return base::fail(base::Error::Wrap("échec de la terminaison: ", base::Error(cause)));
}

std::string signalFailure(int error, pid_t pid) {
  switch (error) {
    case ESRCH:
      return "aucun processus " + std::to_string(pid);
    case EPERM:
      return "opération non permise (PID " + std::to_string(pid) + ")";
    default:
      return std::generic_category().message(error) + " (PID " + std::to_string(pid) + ")";
  }
}

// SIGTERM, like taskkill without /F: each process may end cleanly.
class PosixApplier : public Applier {
 public:
  explicit PosixApplier(std::filesystem::path proc) : proc_(std::move(proc)) {}

  base::Status Terminate(std::int64_t pid) override {
    // 0 and negative ids would address process groups or every process.
    if (pid <= 0) return failure("PID invalide (" + std::to_string(pid) + ")");
    if (pid > std::numeric_limits<pid_t>::max()) {
      return failure("aucun processus " + std::to_string(pid));
    }
    const auto root = static_cast<pid_t>(pid);
    std::optional<std::string> firstFault;
    for (const pid_t member : processTree(proc_, root)) {
      if (kill(member, SIGTERM) == 0) continue;
      const int error = errno;
      // A descendant that ended since the scan is no fault.
      if (error == ESRCH && member != root) continue;
      if (!firstFault) firstFault = signalFailure(error, member);
    }
    if (firstFault) return failure(*firstFault);
    return {};
  }

 private:
  std::filesystem::path proc_;
};

}  // namespace

std::unique_ptr<Applier> NewApplier(const std::string& procfs) {
  return std::make_unique<PosixApplier>(procfs);
}

}  // namespace kessnar::action
