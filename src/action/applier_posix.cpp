#include <signal.h>
#include <sys/syscall.h>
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
#include <utility>
#include <vector>

#include "action/applier.hpp"
#include "action/tree_posix.hpp"
#include "containers/containers.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::action {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t initPid = 1;
// This process's own tree: where a PID mapped from a host's tree is signalled.
const fs::path ownProc = "/proc";

base::Status failure(const std::string& cause) {
  return base::fail(base::Error::Wrap("échec de la terminaison: ", base::Error(cause)));
}

std::string signalFailure(int error, std::int64_t pid) {
  switch (error) {
    case ESRCH:
      return "aucun processus " + std::to_string(pid);
    case EPERM:
      return "opération non permise (PID " + std::to_string(pid) + ")";
    default:
      return std::generic_category().message(error) + " (PID " + std::to_string(pid) + ")";
  }
}

// Ending any of them would end the machine's init, the program itself or the
// shell it was typed into.
std::vector<std::int64_t> sparedPids(const fs::path& proc) {
  return procfs::SparedPids(proc, getpid());
}

// A tree from another PID namespace (a host's /proc seen from a container)
// numbers its processes differently: its PIDs would reach other processes here.
bool isForeignTree(const fs::path& proc) { return procfs::SelfPid(proc) != getpid(); }

std::string pidNamespace(const fs::path& processDir) {
  std::error_code ec;
  return fs::read_symlink(processDir / "ns" / "pid", ec).string();
}

// The PID here of process `pid` of a foreign tree: the last entry of its
// NSpid line, when it lives in this process's PID namespace (the namespace
// links match) and started when the process with that PID here did.
std::optional<std::int64_t> localPidOf(const fs::path& proc, std::int64_t pid) {
  const fs::path dir = proc / std::to_string(pid);
  const std::string theirs = pidNamespace(dir);
  if (theirs.empty() || theirs != pidNamespace(ownProc / "self")) return std::nullopt;
  const auto status = procfs::ReadSmallFile(dir / "status");
  const auto local = status ? containers::NamespacePid(*status) : std::nullopt;
  if (!local) return std::nullopt;
  const auto there = procfs::ReadStat(proc, pid);
  const auto here = procfs::ReadStat(ownProc, *local);
  if (!there || !here || there->startTime != here->startTime) return std::nullopt;
  return local;
}

std::string noLocalPid(const fs::path& proc, std::int64_t pid) {
  return "le /proc lu (" + proc.string() + ") n'est pas celui de ce processus (autre espace de " +
         "PID) et son PID " + std::to_string(pid) +
         " n'a pas d'équivalent ici : aucun signal envoyé";
}

// Where and under which number process `pid` of `proc` is reached.
struct Target {
  fs::path proc;
  std::int64_t pid = 0;
};

base::Result<Target> targetOf(const fs::path& proc, std::int64_t pid) {
  if (!isForeignTree(proc)) return Target{proc, pid};
  const auto local = localPidOf(proc, pid);
  if (!local) return base::fail(noLocalPid(proc, pid));
  return Target{ownProc, *local};
}

bool isSpared(const std::vector<std::int64_t>& spared, std::int64_t pid) {
  return std::ranges::find(spared, pid) != spared.end();
}

std::optional<std::string> refusalOf(std::int64_t pid, const std::vector<std::int64_t>& spared) {
  if (pid == initPid) return "le PID 1 (init) ne peut pas être terminé";
  if (isSpared(spared, pid)) {
    return "le PID " + std::to_string(pid) + " est kessnar-cli lui-même ou l'un de ses parents";
  }
  return std::nullopt;
}

// A process held by a pidfd keeps its identity: its id cannot be handed to
// another process while we hold it.
class PidFd {
 public:
  explicit PidFd(int fd) : fd_(fd) {}
  PidFd(PidFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  PidFd& operator=(PidFd&&) = delete;
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// glibc before 2.36 has no wrappers for these.
int pidfdOpen(std::int64_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool sameProcess(const procfs::ProcessStat& now, const TreeMember& read) {
  return now.startTime == read.startTime && now.parent == read.parent;
}

// The kill() way, for kernels without pidfd: a process that ended since the
// scan may have passed its id on.
base::Status killTree(const std::vector<TreeMember>& tree) {
  std::optional<std::string> firstFault;
  for (const TreeMember& member : tree) {
    if (kill(static_cast<pid_t>(member.pid), SIGTERM) == 0) continue;
    const int error = errno;
    if (error == ESRCH) continue;  // ended since the scan
    if (!firstFault) firstFault = signalFailure(error, member.pid);
  }
  if (firstFault) return failure(*firstFault);
  return {};
}

// SIGTERM, like taskkill without /F: each process may end cleanly.
class PosixApplier : public Applier {
 public:
  explicit PosixApplier(fs::path proc) : proc_(std::move(proc)) {}

  std::optional<std::string> Refusal(std::int64_t pid) override {
    const auto target = targetOf(proc_, pid);
    if (!target) return target.error().message();
    return refusalOf(target->pid, sparedPids(target->proc));
  }

  base::Status Terminate(std::int64_t pid) override {
    // 0 and negative ids would address process groups or every process.
    if (pid <= 0) return failure("PID invalide (" + std::to_string(pid) + ")");
    if (pid > std::numeric_limits<pid_t>::max()) {
      return failure("aucun processus " + std::to_string(pid));
    }
    const auto target = targetOf(proc_, pid);
    if (!target) return base::fail(target.error());
    const std::vector<std::int64_t> spared = sparedPids(target->proc);
    if (auto refused = refusalOf(target->pid, spared)) return base::fail(*refused);
    const std::vector<TreeMember> tree = ReadTree(target->proc, target->pid, spared);
    if (tree.empty()) return failure("aucun processus " + std::to_string(pid));
    return EndTree(target->proc, tree);
  }

 private:
  fs::path proc_;
};

}  // namespace

// Taken whole before any signal, so that children re-parented by a dying
// parent are still found.
std::vector<TreeMember> ReadTree(const fs::path& proc, std::int64_t root,
                                 const std::vector<std::int64_t>& spared) {
  std::unordered_map<std::int64_t, procfs::ProcessStat> stats;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
  for (const std::int64_t pid : procfs::ListPids(proc)) {
    // A process that ended during the scan simply has no entry.
    auto stat = procfs::ReadStat(proc, pid);
    if (!stat || pid > std::numeric_limits<pid_t>::max() || isSpared(spared, pid)) continue;
    children[stat->parent].push_back(pid);
    stats.emplace(pid, std::move(*stat));
  }
  std::vector<TreeMember> tree;
  if (!stats.contains(root)) return tree;
  std::unordered_set<std::int64_t> seen{root};  // pid reuse during the scan could close a loop
  std::vector<std::int64_t> order{root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const procfs::ProcessStat& stat = stats.at(order[i]);
    tree.push_back({.pid = stat.pid, .parent = stat.parent, .startTime = stat.startTime});
    for (const std::int64_t child : children[order[i]]) {
      if (seen.insert(child).second) order.push_back(child);
    }
  }
  return tree;
}

// Every member is held and checked before the first signal: a parent ending
// on its SIGTERM re-parents its children, which would then no longer match.
base::Status EndTree(const fs::path& proc, const std::vector<TreeMember>& tree) {
  std::vector<std::pair<std::int64_t, PidFd>> held;
  std::optional<std::string> firstFault;
  for (const TreeMember& member : tree) {
    PidFd pidfd(pidfdOpen(member.pid));
    if (pidfd.get() < 0) {
      const int error = errno;
      if (error == ENOSYS) return killTree(tree);
      if (error == ESRCH) continue;  // ended since the scan
      if (!firstFault) firstFault = signalFailure(error, member.pid);
      continue;
    }
    const auto now = procfs::ReadStat(proc, member.pid);
    // Gone, or its id taken by a newcomer since the scan.
    if (!now || !sameProcess(*now, member)) continue;
    held.emplace_back(member.pid, std::move(pidfd));
  }
  for (const auto& [pid, pidfd] : held) {
    if (pidfdSendSignal(pidfd.get(), SIGTERM) == 0) continue;
    const int error = errno;
    if (error == ESRCH) continue;  // ended meanwhile
    if (!firstFault) firstFault = signalFailure(error, pid);
  }
  if (firstFault) return failure(*firstFault);
  return {};
}

std::unique_ptr<Applier> NewApplier(const std::string& procfs) {
  return std::make_unique<PosixApplier>(procfs);
}

}  // namespace kessnar::action
