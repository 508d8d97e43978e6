#include "platform/process.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/command_line.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;

// "NAME=value\0" per entry, in the order given, and the closing "\0".
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += windows::Widen(entry);
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

bool IsProcessId(std::int64_t pid) { return pid > 0 && pid <= MAXDWORD; }

Result<UniqueHandle> OpenForQuery(std::int64_t pid) {
  if (!IsProcessId(pid)) return base::fail("invalid pid " + std::to_string(pid));
  UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return base::fail(LastError("OpenProcess " + std::to_string(pid)));
  return process;
}

}  // namespace

// No creation flags: the service stays in our console, as its launcher's heir.
// A new session leaves the launcher's job, where the job allows it, so that
// ending the launcher's tree does not end the service.
Result<std::int64_t> StartDetached(const DetachedCommand& command) {
  if (command.output == nullptr || !command.output->valid()) {
    return base::fail("fork/exec " + command.executable + ": no output file");
  }
  auto null = windows::OpenNullDevice();
  if (!null) return base::fail(null.error());
  const std::wstring environment = EnvironmentBlock(command.environment);
  const HANDLE output = reinterpret_cast<HANDLE>(command.output->handle());
  auto child = windows::StartChild({
      .application = command.executable,
      .commandLine = windows::MakeCommandLine(command.executable, command.args),
      .environment = &environment,
      .input = null->get(),
      .output = output,
      .error = output,
      .leaveJob = command.newSession,
  });
  if (!child) return base::fail(child.error());
  return static_cast<std::int64_t>(child->pid);
}

// A process we may not open still exists; one that has ended but whose
// object is kept alive by a handle somewhere does not.
bool ProcessExists(std::int64_t pid) {
  if (!IsProcessId(pid)) return false;
  UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

namespace {

// An ended process whose object someone still holds has no name any more.
Result<std::wstring> ImagePath(std::int64_t pid) {
  auto process = OpenForQuery(pid);
  if (!process) return base::fail(process.error());
  DWORD code = 0;
  if (::GetExitCodeProcess(process->get(), &code) && code != STILL_ACTIVE) {
    return base::fail("process " + std::to_string(pid) + " has ended");
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process->get(), 0, path.data(), &size)) {
      path.resize(size);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
      return base::fail(LastError("QueryFullProcessImageName " + std::to_string(pid)));
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

Result<std::string> ProcessExecutableName(std::int64_t pid) {
  auto path = ImagePath(pid);
  if (!path) return base::fail(path.error());
  const auto separator = path->find_last_of(L"\\/");
  return windows::Narrow(separator == std::wstring::npos ? *path : path->substr(separator + 1));
}

Result<std::string> ProcessCommandName(std::int64_t pid) {
  auto path = ImagePath(pid);
  if (!path) return base::fail(path.error());
  return windows::Narrow(*path);
}

}  // namespace kessnar::platform
