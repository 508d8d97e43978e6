#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "action/applier.hpp"

namespace kessnar::action {

namespace {

std::optional<pid_t> parsePid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// The parent field of /proc/<pid>/stat. The command name before it is in
// parentheses and may itself hold spaces and parentheses, hence the last ')'.
std::optional<pid_t> parentOf(const std::filesystem::path& procDir) {
  std::ifstream stat(procDir / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // ") S 1234 ..."
  const auto start = line.find(' ', close + 2);
  if (start == std::string::npos) return std::nullopt;
  const auto end = line.find(' ', start + 1);
  return parsePid(std::string_view(line).substr(start + 1, end - start - 1));
}

std::unordered_map<pid_t, std::vector<pid_t>> childrenByParent() {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const auto pid = parsePid(entry.path().filename().native());
    if (!pid) continue;
    // A process that ended during the scan simply has no entry.
    if (const auto parent = parentOf(entry.path())) children[*parent].push_back(*pid);
  }
  return children;
}

// The root and its descendants, parents before children. Taken whole before
// any signal, so that children re-parented by a dying parent are still found.
std::vector<pid_t> processTree(pid_t root) {
  auto children = childrenByParent();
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
  base::Status Terminate(std::int64_t pid) override {
    // 0 and negative ids would address process groups or every process.
    if (pid <= 0) return failure("PID invalide (" + std::to_string(pid) + ")");
    if (pid > std::numeric_limits<pid_t>::max()) {
      return failure("aucun processus " + std::to_string(pid));
    }
    const auto root = static_cast<pid_t>(pid);
    std::optional<std::string> firstFault;
    for (const pid_t member : processTree(root)) {
      if (kill(member, SIGTERM) == 0) continue;
      const int error = errno;
      // A descendant that ended since the scan is no fault.
      if (error == ESRCH && member != root) continue;
      if (!firstFault) firstFault = signalFailure(error, member);
    }
    if (firstFault) return failure(*firstFault);
    return {};
  }
};

}  // namespace

std::unique_ptr<Applier> NewApplier() { return std::make_unique<PosixApplier>(); }

}  // namespace kessnar::action
