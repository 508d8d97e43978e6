#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/common.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;
using Clock = std::chrono::steady_clock;

// After a kill, how long the child's last output and its end are waited for:
// a child stuck in the kernel must not hold the caller.
constexpr std::chrono::seconds afterKill{5};
// After the tool's end, how long its output may take to close: only what it
// started can keep it open longer.
constexpr std::chrono::seconds afterExitGrace{1};

class Deadline {
 public:
  // A zero limit never expires.
  explicit Deadline(std::chrono::milliseconds limit)
      : unlimited_(limit <= std::chrono::milliseconds::zero()), end_(Clock::now() + limit) {}

  DWORD RemainingMs() const {
    if (unlimited_) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (left <= 0) return 0;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
  }

 private:
  bool unlimited_;
  Clock::time_point end_;
};

// The read end overlapped, so a read can be given up when time runs out; the
// write end ordinary, as children expect of their standard output.
struct OutputPipe {
  UniqueHandle read;
  UniqueHandle write;
};

Result<OutputPipe> CreateOutputPipe() {
  // Unique within the machine: our pid, this thread and this call's frame.
  OutputPipe pipe;
  const std::wstring name = L"\\\\.\\pipe\\kessnar-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(::GetCurrentThreadId()) + L"-" +
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(&pipe)) + L"-" +
                            std::to_wstring(::GetTickCount64());
  pipe.read.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!pipe.read.valid()) return base::fail(LastError("pipe"));
  pipe.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write.valid()) return base::fail(LastError("pipe"));
  return pipe;
}

enum class ReadEnd { endOfFile, timedOut, failed, tooLarge, heldOpen };

struct ReadOutcome {
  ReadEnd end;
  DWORD error = ERROR_SUCCESS;  // for `failed`
};

// Whether a process of the job still runs.
bool JobRuns(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
    return false;
  }
  return accounting.ActiveProcesses > 0;
}

// The tool whose output is read, and the job holding what it starts.
struct Tool {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

// Appends what the pipe delivers until every writer has closed it, the
// deadline passes or the output outgrows maxToolOutput. Once the tool (when
// given) has ended, what it wrote is all in the pipe: a pipe still open a
// moment later, while something it started runs, is held by that.
ReadOutcome ReadUntilEnd(HANDLE pipe, Tool tool, const Deadline& deadline, std::string& output) {
  const auto ended = [](DWORD error) {
    return error == ERROR_BROKEN_PIPE ? ReadOutcome{ReadEnd::endOfFile}
                                      : ReadOutcome{ReadEnd::failed, error};
  };
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return ended(::GetLastError());
  std::optional<Deadline> afterExit;
  bool jobChecked = false;
  char buffer[64 * 1024];
  for (;;) {
    // A child that never stops writing must not outrun the deadline either.
    if (deadline.RemainingMs() == 0) return {ReadEnd::timedOut};
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!::ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return ended(::GetLastError());
    }
    // The tool's end, seen while waiting, starts the grace for the rest;
    // past it, the pipe is held if something the tool started still runs.
    bool held = false;
    DWORD woke = WAIT_TIMEOUT;
    while (deadline.RemainingMs() > 0) {
      if (afterExit && afterExit->RemainingMs() == 0 && !jobChecked) {
        jobChecked = true;
        held = JobRuns(tool.job);
        if (held) break;
      }
      const HANDLE handles[] = {event.get(), tool.process};
      const bool watchExit = tool.process != nullptr && !afterExit;
      const DWORD wait = afterExit && !jobChecked
                             ? std::min(afterExit->RemainingMs(), deadline.RemainingMs())
                             : deadline.RemainingMs();
      woke = ::WaitForMultipleObjects(watchExit ? 2 : 1, handles, FALSE, wait);
      if (woke == WAIT_OBJECT_0 + 1) {
        afterExit.emplace(afterExitGrace);
        continue;
      }
      if (woke != WAIT_TIMEOUT) break;
    }
    const bool ready = woke == WAIT_OBJECT_0;
    if (!ready) ::CancelIoEx(pipe, &overlapped);
    DWORD got = 0;
    // After a cancel this waits for the read to settle; it may still have data.
    const bool read = ::GetOverlappedResult(pipe, &overlapped, &got, TRUE) != 0;
    const DWORD error = ::GetLastError();
    output.append(buffer, got);
    if (output.size() > maxToolOutput) {
      output.resize(maxToolOutput);
      return {ReadEnd::tooLarge};
    }
    if (!ready) return {held ? ReadEnd::heldOpen : ReadEnd::timedOut};
    if (!read) return ended(error);
  }
}

bool WaitForExit(HANDLE process, const Deadline& deadline) {
  return ::WaitForSingleObject(process, deadline.RemainingMs()) == WAIT_OBJECT_0;
}

Completed Failed(Error error, std::string output = {}) {
  return Completed{.output = std::move(output), .status = base::fail(std::move(error))};
}

// A job that ends everything in it when the last handle to it closes, ours
// included when this process dies. A process may leave it by asking, as one
// may leave its process group on POSIX: a service started by the tool.
Result<UniqueHandle> CreateKillOnCloseJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return base::fail(LastError("CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return base::fail(LastError("SetInformationJobObject"));
  }
  return job;
}

}  // namespace

Completed Run(const Command& command) {
  auto path = LookPath(command.name);
  if (!path) return Failed(path.error());
  auto pipe = CreateOutputPipe();
  if (!pipe) return Failed(pipe.error());
  auto null = windows::OpenNullDevice();
  if (!null) return Failed(null.error());
  auto job = CreateKillOnCloseJob();
  if (!job) return Failed(job.error());

  const std::wstring environment = windows::EnvironmentBlock(command.environment);
  auto child = windows::StartChild({
      .application = *path,
      .commandLine = windows::MakeCommandLine(*path, command.args),
      .environment = command.environment.empty() ? nullptr : &environment,
      .input = null->get(),
      .output = pipe->write.get(),
      .error = command.mergeStderr ? pipe->write.get() : null->get(),
      .creationFlags = command.background ? DWORD{CREATE_NO_WINDOW} : DWORD{0},
      .hideWindow = command.background,
      .job = job->get(),
  });
  // Ours closed, the end of file comes when the child and its heirs are done.
  pipe->write.reset();
  null->reset();
  if (!child) return Failed(child.error());

  const Deadline deadline(command.timeout);
  std::string output;
  const ReadOutcome read = ReadUntilEnd(
      pipe->read.get(), {.process = child->process.get(), .job = job->get()}, deadline, output);
  // A child still writing must not block on a pipe nobody reads.
  if (read.end == ReadEnd::failed) pipe->read.reset();
  const bool timedOut = read.end == ReadEnd::timedOut ||
                        ((read.end == ReadEnd::endOfFile || read.end == ReadEnd::failed) &&
                         !WaitForExit(child->process.get(), deadline));

  // Whatever the tool started ends with it, also after a clean run.
  ::TerminateJobObject(job->get(), 1);
  const Deadline grace(afterKill);
  if (timedOut && pipe->read.valid()) ReadUntilEnd(pipe->read.get(), {}, grace, output);
  WaitForExit(child->process.get(), grace);
  if (timedOut) return Failed(TimeoutError(command.timeout), std::move(output));
  if (read.end == ReadEnd::tooLarge) return Failed(OutputLimitError(), std::move(output));
  if (read.end == ReadEnd::heldOpen) return Failed(HeldOpenError(), std::move(output));

  DWORD code = 0;
  if (!::GetExitCodeProcess(child->process.get(), &code)) {
    return Failed(LastError("wait"), std::move(output));
  }
  if (code != 0) return Failed(Error("exit status " + std::to_string(code)), std::move(output));
  if (read.end == ReadEnd::failed) {
    return Failed(Error("read pipe: " + windows::SystemMessage(read.error)), std::move(output));
  }
  return Completed{.output = std::move(output), .status = {}};
}

}  // namespace kessnar::platform
