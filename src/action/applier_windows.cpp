#include <windows.h>
// tlhelp32.h needs the definitions of windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "action/applier.hpp"
#include "platform/process.hpp"

namespace kessnar::action {

namespace {

// Each process's parent id, as a snapshot of the process list shows it.
std::unordered_map<DWORD, DWORD> parentIds() {
  std::unordered_map<DWORD, DWORD> parents;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parents;
}

std::optional<ULONGLONG> creationTime(DWORD pid) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool known = ::GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(process);
  if (!known) return std::nullopt;
  return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// This program and its ancestors, nearest first. Windows keeps the id of a
// parent that has ended, and may give it to a newer process: an ancestor is
// only one that was created before its child.
std::vector<std::int64_t> lineage() {
  const auto parents = parentIds();
  DWORD child = ::GetCurrentProcessId();
  std::vector<std::int64_t> chain{child};
  auto childCreated = creationTime(child);
  for (;;) {
    const auto parent = parents.find(child);
    if (parent == parents.end() || parent->second == 0 ||
        std::ranges::find(chain, std::int64_t{parent->second}) != chain.end()) {
      return chain;
    }
    const auto parentCreated = creationTime(parent->second);
    if (!parentCreated || !childCreated || *parentCreated > *childCreated) return chain;
    chain.push_back(parent->second);
    child = parent->second;
    childCreated = parentCreated;
  }
}

class WindowsApplier : public Applier {
 public:
  std::optional<std::string> Refusal(std::int64_t pid) override {
    const std::vector<std::int64_t> chain = lineage();
    if (std::ranges::find(chain, pid) == chain.end()) return std::nullopt;
    return "le PID " + std::to_string(pid) + " est kessnar-cli lui-même ou l'un de ses parents";
  }

  base::Status Terminate(std::int64_t pid) override {
    if (auto refused = Refusal(pid)) return base::fail(*refused);
    platform::Command taskkill;
    taskkill.name = "taskkill";
    taskkill.args = {"/PID", std::to_string(pid), "/T"};
    taskkill.background = true;
    taskkill.mergeStderr = true;  // the failure text may come on either stream
    const platform::Completed run = platform::Run(taskkill);
    if (!run.status) {
      // The tool's text stays as it came, line ends included.
      return base::fail(
          base::Error::Wrap("échec de taskkill: ", run.status.error(), " (" + run.output + ")"));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Applier> NewApplier(const std::string& /*procfs*/) {
  return std::make_unique<WindowsApplier>();
}

}  // namespace kessnar::action
