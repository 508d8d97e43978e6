#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;

// More than a child ever says through its ready pipe.
constexpr std::size_t maxReadyText = 64 * 1024;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsProcessId(std::int64_t pid) { return pid > 0 && pid <= MAXDWORD; }

Result<UniqueHandle> OpenForQuery(std::int64_t pid) {
  if (!IsProcessId(pid)) return base::fail("invalid pid " + std::to_string(pid));
  UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return base::fail(LastError("OpenProcess " + std::to_string(pid)));
  return process;
}

}  // namespace

// Neither end inheritable: the child's is handed over in its handle list only.
Result<ReadyPipe> OpenReadyPipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return base::fail(LastError("CreatePipe"));
  return ReadyPipe{.read = File(reinterpret_cast<std::intptr_t>(read)),
                   .write = File(reinterpret_cast<std::intptr_t>(write)),
                   .childNumber = std::to_string(reinterpret_cast<std::uintptr_t>(write))};
}

// No creation flags: the service stays in our console, as its launcher's heir.
// A new session leaves the launcher's job, where the job allows it, so that
// ending the launcher's tree does not end the service.
Result<std::int64_t> StartDetached(const DetachedCommand& command) {
  if (command.output == nullptr || !command.output->valid()) {
    return base::fail("fork/exec " + command.executable + ": no output file");
  }
  auto null = windows::OpenNullDevice();
  if (!null) return base::fail(null.error());
  const std::wstring environment = windows::EnvironmentBlock(command.environment);
  const HANDLE output = reinterpret_cast<HANDLE>(command.output->handle());
  auto child = windows::StartChild({
      .application = command.executable,
      .commandLine = windows::MakeCommandLine(command.executable, command.args),
      .environment = &environment,
      .input = null->get(),
      .output = output,
      .error = output,
      .passed = command.ready != nullptr ? AsHandle(command.ready->handle()) : nullptr,
      .leaveJob = command.newSession,
  });
  if (!child) return base::fail(child.error());
  return static_cast<std::int64_t>(child->pid);
}

// An anonymous pipe has no waiting read with a time limit: we look at what
// it holds, a little less often the longer it stays empty.
PipeText ReadUntilClosed(const File& pipe, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  PipeText got;
  const HANDLE handle = AsHandle(pipe.handle());
  const auto deadline = Clock::now() + limit;
  DWORD pause = 1;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
      // ERROR_BROKEN_PIPE: every writer has closed its end.
      got.closed = true;
      return got;
    }
    if (available > 0) {
      char buffer[4096];
      DWORD read = 0;
      const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
      if (!::ReadFile(handle, buffer, wanted, &read, nullptr)) {
        got.closed = true;
        return got;
      }
      got.text.append(buffer, std::min<std::size_t>(read, maxReadyText - got.text.size()));
      pause = 1;
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return got;
    ::Sleep(std::min<DWORD>(pause, static_cast<DWORD>(std::min<std::int64_t>(left.count(), 50))));
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

Result<File> AdoptReadyPipe(std::string_view number) {
  auto value = base::ParseInt(number);
  if (!value || *value <= 0) {
    return base::fail("ready pipe: not a handle number: " + base::Quote(number));
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(*value));
  for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (::GetStdHandle(standard) == handle) {
      return base::fail("ready pipe " + std::string(number) + ": a standard stream");
    }
  }
  if (::GetFileType(handle) != FILE_TYPE_PIPE) {
    return base::fail("ready pipe " + std::string(number) + ": not a pipe");
  }
  if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) {
    return base::fail(LastError("ready pipe " + std::string(number)));
  }
  return File(reinterpret_cast<std::intptr_t>(handle));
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
